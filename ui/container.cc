/*
 * Lays out its children along one axis and keeps a margin around each. Fixed-size children keep
 * their extent, zero-extent children share what remains, and floating children stand at their pos
 * relative to the container. Painting walks the children in order and hit testing in reverse. The
 * host is passed down, so every child reaches the window.
 */
#include "ui/container.h"

#include "ui/attribute_values.h"

namespace ui {

Container::Container(std::string_view kind, Direction direction) : Control(kind), direction_(direction) {}

// Parent and host are set before the child is stored, so a child added to a tree that is already
// attached can ask for redraws at once.
void Container::Add(std::unique_ptr<Control> child) {
  child->parent_ = this;
  child->AttachHost(host());
  children_.push_back(std::move(child));
  InvalidateLayout();
}

AttributeResult Container::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "inset") {
    std::optional<Edges> inset = ParseEdges(value);
    if (!inset) return AttributeResult::kBadValue;
    inset_ = *inset;
    return AttributeResult::kSet;
  }
  return Control::SetAttribute(name, value);
}

Control* Container::FindByName(std::string_view name) {
  if (Control* self = Control::FindByName(name)) return self;
  for (const auto& child : children_) {
    if (Control* found = child->FindByName(name)) return found;
  }
  return nullptr;
}

Control* Container::FindAt(Point point) {
  // A point outside the container, or in a hidden one, reaches none of its children, not even
  // floats placed beyond its bounds.
  if (Control::FindAt(point) == nullptr) return nullptr;
  // Later controls are drawn over earlier ones.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if (Control* hit = (*it)->FindAt(point)) return hit;
  }
  return this;
}

void Container::Arrange(const Rect& rect) {
  Control::Arrange(rect);
  const Rect inner = rect.Inset(inset_);
  const bool vertical = direction_ == Direction::kVertical;

  // Fixed extents and margins first; the controls without a fixed extent share what is left.
  int taken = 0;
  int fills = 0;
  for (const auto& child : children_) {
    if (!child->visible_ || child->float_) continue;
    const Edges& pad = child->padding_;
    const int extent = vertical ? child->fixed_height_ : child->fixed_width_;
    taken += extent + (vertical ? pad.top + pad.bottom : pad.left + pad.right);
    if (extent == 0) ++fills;
  }
  // E.g. with a vertical inner height of 101, one child fixed at 30 with top and bottom margins of
  // 5, and two fill children, free is 61. Each fill gets 30, and the first takes the remainder 1,
  // giving 31.
  const int free = std::max(0, (vertical ? inner.height : inner.width) - taken);
  const int share = fills > 0 ? free / fills : 0;
  int remainder = fills > 0 ? free % fills : 0;

  int cursor = vertical ? inner.y : inner.x;
  for (const auto& child : children_) {
    if (child->float_) {
      const Rect& at = child->float_pos_;
      // Floats skip the flow and its visibility check; a zero width or height in pos falls back to
      // the child's fixed size.
      child->Arrange({rect.x + at.x, rect.y + at.y, at.width > 0 ? at.width : child->fixed_width_,
                      at.height > 0 ? at.height : child->fixed_height_});
      continue;
    }
    if (!child->visible_) {
      // A hidden child gets an empty rectangle and takes no room in the flow.
      child->Arrange({});
      continue;
    }
    const Edges& pad = child->padding_;
    int extent = vertical ? child->fixed_height_ : child->fixed_width_;
    if (extent == 0) {
      extent = share + (remainder > 0 ? 1 : 0);
      if (remainder > 0) --remainder;
    }
    if (vertical) {
      const int width = child->fixed_width_ > 0 ? child->fixed_width_ : std::max(0, inner.width - pad.left - pad.right);
      cursor += pad.top;
      child->Arrange({inner.x + pad.left, cursor, width, extent});
      cursor += extent + pad.bottom;
    } else {
      const int height =
          child->fixed_height_ > 0 ? child->fixed_height_ : std::max(0, inner.height - pad.top - pad.bottom);
      cursor += pad.left;
      child->Arrange({cursor, inner.y + pad.top, extent, height});
      cursor += extent + pad.right;
    }
  }
}

void Container::Paint(Canvas& canvas) {
  if (!IsVisible() || GetPos().empty()) return;
  canvas.PushClip(GetPos());
  PaintBackground(canvas);
  for (const auto& child : children_) child->Paint(canvas);
  canvas.PopClip();
}

void Container::AttachHost(ControlHost* host) {
  Control::AttachHost(host);
  for (const auto& child : children_) child->AttachHost(host);
}

}  // namespace ui
