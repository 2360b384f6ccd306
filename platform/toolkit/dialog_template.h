// dialog_template.h: a dialog described as data: caption, size and font in dialog units,
// window styles, and its controls in template order (which is also the tab order).
#pragma once
#include <vector>

#include "platform/win32/types.h"

enum class ControlClass { Button, Edit, Static };

struct ControlTemplate {
  ControlClass controlClass;
  int id;              // IDC_STATIC for controls that are never addressed
  const char16_t* text;
  DWORD style;         // window styles plus the class's own style bits
  int x, y, width, height;  // dialog units
  int iconId = 0;      // SS_ICON statics: the icon resource shown
};

struct DialogTemplate {
  int id;
  const char16_t* caption;
  int width, height;   // dialog units
  int fontPointSize;   // the toolkit's dialog font at this size
  DWORD style;
  DWORD exStyle;
  std::vector<ControlTemplate> controls;
};
