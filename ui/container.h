// A layout: a control that stacks the controls it holds top to bottom (VerticalLayout) or left to
// right (HorizontalLayout) and places floating ones where they say.
#pragma once

#include <memory>
#include <vector>

#include "ui/control.h"

namespace ui {

class Container : public Control {
 public:
  enum class Direction { kVertical, kHorizontal };

  Container(std::string_view kind, Direction direction);

  void Add(std::unique_ptr<Control> child);
  const std::vector<std::unique_ptr<Control>>& children() const { return children_; }

  // Room between the container's edges and what it holds.
  const Edges& GetInset() const { return inset_; }

  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  Control* FindByName(std::string_view name) override;
  Control* FindAt(Point point) override;
  void Arrange(const Rect& rect) override;
  void Paint(Canvas& canvas) override;
  void AttachHost(ControlHost* host) override;

 private:
  Direction direction_;
  Edges inset_;
  std::vector<std::unique_ptr<Control>> children_;
};

}  // namespace ui
