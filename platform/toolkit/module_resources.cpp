// module_resources.cpp: the resource tables; icons are loaded on first use.
#include "platform/toolkit/module_resources.h"

// Fills and searches three maps keyed by id, where adding an id again replaces its entry. For an
// icon this destroys the old IconResource, so an HICON handed out earlier for that id must no
// longer be used.
void CModuleResources::AddString(UINT id, std::u16string text) { strings_[id] = std::move(text); }

void CModuleResources::AddIcon(int id, QString imagePath) {
  auto icon = std::make_unique<IconResource>();
  icon->imagePath = std::move(imagePath);
  icons_[id] = std::move(icon);
}

void CModuleResources::AddDialog(DialogTemplate dialogTemplate) {
  // The id is copied out first because the template itself is moved in the next call.
  const int id = dialogTemplate.id;
  dialogs_.insert_or_assign(id, std::move(dialogTemplate));
}

std::u16string CModuleResources::LoadString(UINT id) const {
  const auto it = strings_.find(id);
  return it == strings_.end() ? std::u16string() : it->second;
}

HICON CModuleResources::LoadIcon(int id) {
  const auto it = icons_.find(id);
  if (it == icons_.end()) return nullptr;
  IconResource& resource = *it->second;
  // An icon that is still null after this is tried again on the next call, not remembered as
  // failed.
  if (resource.icon.isNull()) resource.icon = QIcon(resource.imagePath);
  return resource.icon.isNull() ? nullptr : &resource;
}

const DialogTemplate* CModuleResources::FindDialog(int id) const {
  const auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}
