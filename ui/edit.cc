/*
 * A Label whose overflowing text ends in an ellipsis, plus a "readonly" attribute of its own.
 */
#include "ui/edit.h"

#include "ui/attribute_values.h"

namespace ui {

Edit::Edit() : Label("Edit") {
  TextStyle style = GetTextStyle();
  style.end_ellipsis = true;
  SetTextStyle(style);
}

AttributeResult Edit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "readonly") {
    std::optional<bool> read_only = ParseBool(value);
    // A value ParseBool rejects leaves read_only_ unchanged.
    if (!read_only) return AttributeResult::kBadValue;
    read_only_ = *read_only;
    return AttributeResult::kSet;
  }
  return Label::SetAttribute(name, value);
}

}  // namespace ui
