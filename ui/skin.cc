/*
 * Turns a skin's XML into a Skin: ParseSkin checks that the text is XML, that the root is Window
 * and that nesting stays within kMaxSkinNesting, then SkinReader fills the frame from the root's
 * attributes and builds the control tree from its children. Each refusal returns the default frame
 * with an empty vertical root, so callers always get a usable root.
 */
#include "ui/skin.h"

#include <pugixml.hpp>

#include "base/log.h"
#include "ui/attribute_values.h"
#include "ui/control_kinds.h"
#include "ui/skin_archive.h"

namespace ui {
namespace {

std::unique_ptr<Container> EmptyRoot() {
  return std::make_unique<Container>("VerticalLayout", Container::Direction::kVertical);
}

// Whether elements nest more than `limit` levels below `top`, found without recursion.
bool NestsDeeperThan(const pugi::xml_node& top, int limit) {
  // depth is the level of the node at hand, 1 for the Window element's children; an element found
  // with depth above limit answers true. Example: limit 2 and Window>A>B>C puts C at depth 3, so
  // true.
  int depth = 1;
  pugi::xml_node node = top.first_child();
  while (node) {
    if (node.type() == pugi::node_element && depth > limit) return true;
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    // Climbs while the node is the last of its siblings, so the walk resumes at the next unvisited
    // sibling of an ancestor; climbing back to top ends it.
    while (node != top && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    if (node == top) break;
    node = node.next_sibling();
  }
  return false;
}

class SkinReader {
 public:
  explicit SkinReader(std::string_view file_name) : file_(file_name) {}

  void ReadFrame(const pugi::xml_node& window, WindowFrame& frame) {
    for (const pugi::xml_attribute& attribute : window.attributes()) {
      const std::string_view name = attribute.name();
      const std::string_view value = attribute.value();
      bool good = true;
      // A ternary picks which field gets the value, so both names share one parser and one log
      // message.
      if (name == "size" || name == "maxsize") {
        std::optional<Size> size = ParseSize(value);
        good = size.has_value();
        if (good) (name == "size" ? frame.size : frame.max_size) = *size;
      } else if (name == "caption" || name == "roundcorner") {
        std::optional<int> number = ParsePixels(value);
        good = number.has_value();
        if (good) (name == "caption" ? frame.caption_height : frame.corner_radius) = *number;
      } else if (name == "shadow") {
        std::optional<int> number = ParseInt(value);
        // Shadow is a plain integer from 0 to kMaxShadowPixels; 65 or -1 is logged as out of
        // bounds and the frame keeps its earlier value.
        good = number.has_value() && *number >= 0 && *number <= kMaxShadowPixels;
        if (good) frame.shadow = *number;
      } else if (name == "bkcolor") {
        std::optional<uint32_t> color = ParseColor(value);
        good = color.has_value();
        if (good) frame.bk_color = *color;
      } else if (name == "bkimage") {
        frame.bk_image = value;
      } else {
        TLOG("skin {}: Window has no attribute {}; left out", file_, std::string(name));
        // continue skips the malformed-value log below, so an unknown attribute gets only its own
        // line.
        continue;
      }
      if (!good)
        TLOG("skin {}: Window {}=\"{}\" is malformed or out of bounds; left out", file_, std::string(name),
             std::string(value));
    }
  }

  void ReadChildren(const pugi::xml_node& parent, Container& into) {
    for (const pugi::xml_node& element : parent.children()) {
      if (element.type() != pugi::node_element) continue;
      // Null for an element name MakeControl does not know; the element and its whole subtree are
      // then skipped.
      std::unique_ptr<Control> control = MakeControl(element.name());
      if (control == nullptr) {
        TLOG("skin {}: unknown element <{}> left out with what it holds", file_, std::string(element.name()));
        continue;
      }
      for (const pugi::xml_attribute& attribute : element.attributes()) {
        const AttributeResult result = control->SetAttribute(attribute.name(), attribute.value());
        if (result == AttributeResult::kUnknown) {
          TLOG("skin {}: <{}> has no attribute {}; left out", file_, std::string(element.name()),
               std::string(attribute.name()));
        } else if (result == AttributeResult::kBadValue) {
          TLOG("skin {}: <{}> {}=\"{}\" is malformed or out of bounds; left out", file_, std::string(element.name()),
               std::string(attribute.name()), std::string(attribute.value()));
        }
      }
      // Only a Container takes children; this recursion stays bounded because ParseSkin already
      // refused deeper documents.
      if (auto* container = dynamic_cast<Container*>(control.get())) {
        ReadChildren(element, *container);
      } else if (element.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; })) {
        TLOG("skin {}: <{}> holds no controls; what is inside it is left out", file_, std::string(element.name()));
      }
      // Added after its attributes and children are read, so each control joins its parent already
      // filled.
      into.Add(std::move(control));
    }
  }

 private:
  std::string file_;
};

}  // namespace

Skin ParseSkin(std::string_view xml, std::string_view file_name) {
  Skin skin{{}, EmptyRoot()};
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    TLOG("skin {} is not XML ({} at byte {}); the window opens without it", std::string(file_name),
         parsed.description(), static_cast<int64_t>(parsed.offset));
    return skin;
  }
  const pugi::xml_node window = document.document_element();
  if (std::string_view(window.name()) != "Window") {
    TLOG("skin {}: the root element is <{}>, not <Window>; the window opens without it", std::string(file_name),
         std::string(window.name()));
    return skin;
  }
  // Checked before any control is built, so a refused skin leaves no partly built tree.
  if (NestsDeeperThan(window, kMaxSkinNesting)) {
    TLOG("skin {}: controls nest deeper than {} levels; the window opens without it", std::string(file_name),
         kMaxSkinNesting);
    return skin;
  }
  SkinReader reader(file_name);
  reader.ReadFrame(window, skin.frame);
  reader.ReadChildren(window, *skin.root);
  return skin;
}

Skin LoadSkin(std::string_view file_name) {
  std::optional<std::string> xml = ReadSkinResource(file_name);
  if (!xml) {
    TLOG("skin {} not found; the window opens without it", std::string(file_name));
    return Skin{{}, EmptyRoot()};
  }
  return ParseSkin(*xml, file_name);
}

}  // namespace ui
