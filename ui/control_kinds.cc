/*
 * Maps a skin element name to a new control of the matching class, and the two layout names share
 * Container with different directions. Names must match exactly, letter case included, and any
 * other name gives null.
 */
#include "ui/control_kinds.h"

#include "ui/button.h"
#include "ui/container.h"
#include "ui/edit.h"
#include "ui/label.h"
#include "ui/option.h"
#include "ui/progress.h"

namespace ui {

std::unique_ptr<Control> MakeControl(std::string_view element) {
  if (element == "VerticalLayout") return std::make_unique<Container>(element, Container::Direction::kVertical);
  if (element == "HorizontalLayout") return std::make_unique<Container>(element, Container::Direction::kHorizontal);
  if (element == "Control") return std::make_unique<Control>();
  if (element == "Label") return std::make_unique<Label>();
  if (element == "Button") return std::make_unique<Button>();
  if (element == "Option") return std::make_unique<Option>();
  if (element == "Edit") return std::make_unique<Edit>();
  if (element == "Progress") return std::make_unique<Progress>();
  return nullptr;
}

}  // namespace ui
