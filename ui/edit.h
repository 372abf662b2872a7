// A one-line text field. The kit's windows only show text in it: what it holds is set by the
// window's code and read back with GetText (typing is not taken).
#pragma once

#include "ui/label.h"

namespace ui {

class Edit : public Label {
 public:
  Edit();

  bool IsReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }

  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;

 private:
  bool read_only_ = false;
};

}  // namespace ui
