// module_resources.h: the resources a program carries (strings, icons, dialog templates),
// looked up by id as the toolkit's load functions do.
#pragma once
#include <QIcon>
#include <QString>
#include <map>
#include <memory>
#include <string>

#include "platform/toolkit/dialog_template.h"

// An icon resource; an HICON is the address of one, valid as long as its table.
struct IconResource {
  QString imagePath;  // a Qt resource path such as ":/app/icon.png"
  QIcon icon;         // made on first load, once a GUI application exists
};
using HICON = IconResource*;

class CModuleResources {
 public:
  void AddString(UINT id, std::u16string text);
  void AddIcon(int id, QString imagePath);
  void AddDialog(DialogTemplate dialogTemplate);

  // Empty when the string is missing, like a failed load.
  std::u16string LoadString(UINT id) const;
  HICON LoadIcon(int id);
  const DialogTemplate* FindDialog(int id) const;

 private:
  std::map<UINT, std::u16string> strings_;
  std::map<int, std::unique_ptr<IconResource>> icons_;
  std::map<int, DialogTemplate> dialogs_;
};
