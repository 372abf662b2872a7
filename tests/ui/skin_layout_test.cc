// Reading skins and placing their controls: fixed sizes and fill, margins, insets, floats, hidden
// controls, what a malformed skin leaves, and the bounds on how deep and how large a skin may be.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "ui/option.h"
#include "ui/progress.h"
#include "ui/skin.h"

namespace {

using ui::Rect;

// One placement case: a skin, and the rectangle each named control must get once it is arranged at
// the window's size.
struct LayoutCase {
  const char* what;
  const char* xml;
  std::map<std::string, Rect> expected;
};

// Returns a rectangle for each name in names, and {-1,-1,-1,-1} for a name the skin lacks, so a
// missing control shows up as a map mismatch instead of a crash.
std::map<std::string, Rect> Place(const char* xml, const std::map<std::string, Rect>& names) {
  ui::Skin skin = ui::ParseSkin(xml, "case.xml");
  // Positions exist only after Arrange; the room is the skin's own window size, so a skin whose
  // size failed to parse would be arranged into 0 by 0.
  skin.root->Arrange({0, 0, skin.frame.size.width, skin.frame.size.height});
  std::map<std::string, Rect> placed;
  for (const auto& [name, rect] : names) {
    ui::Control* control = skin.root->FindByName(name);
    placed[name] = control != nullptr ? control->GetPos() : Rect{-1, -1, -1, -1};
  }
  return placed;
}

TEST(SkinLayout, PlacesControlsAsTheSkinSays) {
  // In the second case the inset leaves 90 by 40 from (5,5); a takes 10 plus its margins of 2 and
  // 3, so it sits at x 7, and the fills split the remaining 75 into 38 and 37, the first fill
  // taking the odd pixel, which puts b at 20 and c at 58.
  const LayoutCase cases[] = {
      {"fixed heights around a fill, top to bottom",
       R"(<Window size="100,100"><Label name="a" height="20"/><Label name="b"/><Label name="c" height="30"/></Window>)",
       {{"a", {0, 0, 100, 20}}, {"b", {0, 20, 100, 50}}, {"c", {0, 70, 100, 30}}}},
      {"an inset, a margin, and two fills sharing an odd remainder",
       R"(<Window size="100,50"><HorizontalLayout name="row" inset="5,5,5,5">
            <Control name="a" width="10" padding="2,0,3,0"/><Control name="b"/><Control name="c"/>
          </HorizontalLayout></Window>)",
       {{"row", {0, 0, 100, 50}}, {"a", {7, 5, 10, 40}}, {"b", {20, 5, 38, 40}}, {"c", {58, 5, 37, 40}}}},
      {"a fixed width keeps its size and its margin in a vertical layout",
       R"(<Window size="100,100"><Button name="a" width="30" height="10" padding="5,6,0,0"/><Label name="b" height="4" padding="0,2,0,0"/></Window>)",
       {{"a", {5, 6, 30, 10}}, {"b", {0, 18, 100, 4}}}},
      {"a hidden control takes no room",
       R"(<Window size="100,100"><Label name="a" height="20" visible="false"/><Label name="b" height="10"/></Window>)",
       {{"a", {0, 0, 0, 0}}, {"b", {0, 0, 100, 10}}}},
      {"a float stands at its place in its container, outside the flow and the inset",
       R"(<Window size="100,100"><VerticalLayout inset="10,10,10,10">
            <Label name="f" float="true" pos="40,5,60,25"/><Label name="b"/>
          </VerticalLayout></Window>)",
       {{"f", {40, 5, 20, 20}}, {"b", {10, 10, 80, 80}}}},
      {"fixed sizes larger than the room leave the fills nothing",
       R"(<Window size="50,50"><Label name="a" height="40"/><Label name="b"/><Label name="c" height="40"/></Window>)",
       {{"a", {0, 0, 50, 40}}, {"b", {0, 40, 50, 0}}, {"c", {0, 40, 50, 40}}}},
      {"nested layouts place inside their parent's place",
       R"(<Window size="200,100"><HorizontalLayout height="40" padding="0,10,0,0">
            <Control width="50"/><VerticalLayout name="col" inset="0,5,0,5"><Label name="x"/><Label name="y" height="10"/></VerticalLayout>
          </HorizontalLayout></Window>)",
       {{"col", {50, 10, 150, 40}}, {"x", {50, 15, 150, 20}}, {"y", {50, 35, 150, 10}}}},
  };
  // Place looks up only the names in expected, so unnamed controls go unchecked; in the third case
  // b starts at 18, because a's top margin of 6 and height of 10 end at 16, and b adds its own top
  // margin of 2.
  for (const LayoutCase& c : cases) {
    // In the float case pos is left, top, right, bottom, so 40,5,60,25 gives a 20 by 20 box at
    // (40,5), measured from the container's corner and not from its inset, while b alone fills the
    // inset's 80 by 80.
    EXPECT_EQ(Place(c.xml, c.expected), c.expected) << c.what;
  }
}

// Colours are read as #AARRGGBB into 0xAARRGGBB with the alpha kept, as the 0x80 of the option's
// text colour shows.
TEST(SkinLayout, ReadsTheWindowFrameAndControlAttributes) {
  ui::Skin skin = ui::ParseSkin(
      R"(<Window size="664,480" maxsize="664,588" caption="48" roundcorner="4" shadow="2" bkcolor="#FF102030" bkimage="img/bkg_main.png">
           <Option name="opt" selected="true" selectedimage="img/on.png" text="开机自启动" textcolor="#80FFFFFF"/>
           <Progress name="bar" min="0" max="100" value="40" foreimage="img/bar.png"/>
           <Label name="text" fontsize="24" bold="true" align="right" valign="top" wordwrap="true" endellipsis="true"
                  textpadding="1,2,3,4" disabledtextcolor="#FF9595FF" enabled="false"/>
         </Window>)",
      "frame.xml");
  EXPECT_EQ(skin.frame.size, (ui::Size{664, 480}));
  EXPECT_EQ(skin.frame.max_size, (ui::Size{664, 588}));
  EXPECT_EQ(skin.frame.caption_height, 48);
  EXPECT_EQ(skin.frame.corner_radius, 4);
  EXPECT_EQ(skin.frame.shadow, 2);
  EXPECT_EQ(skin.frame.bk_color, 0xFF102030u);
  EXPECT_EQ(skin.frame.bk_image, "img/bkg_main.png");

  // The dynamic_cast checks that an Option element yields a ui::Option object, and likewise
  // Progress below.
  auto* option = dynamic_cast<ui::Option*>(skin.root->FindByName("opt"));
  ASSERT_NE(option, nullptr);
  EXPECT_TRUE(option->IsSelected());
  EXPECT_EQ(option->GetSelectedImage(), "img/on.png");
  EXPECT_EQ(option->GetText(), u"开机自启动");
  EXPECT_EQ(option->GetTextColor(), 0x80FFFFFFu);

  auto* bar = dynamic_cast<ui::Progress*>(skin.root->FindByName("bar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetValue(), 40);
  EXPECT_EQ(bar->GetForeImage(), "img/bar.png");

  ui::Control* text = skin.root->FindByName("text");
  ASSERT_NE(text, nullptr);
  const ui::TextStyle& style = text->GetTextStyle();
  EXPECT_EQ(style.font_size, 24);
  EXPECT_TRUE(style.bold && style.word_wrap && style.end_ellipsis);
  EXPECT_EQ(style.align, ui::Align::kRight);
  EXPECT_EQ(style.valign, ui::VAlign::kTop);
  EXPECT_EQ(text->GetTextPadding(), (ui::Edges{1, 2, 3, 4}));
  EXPECT_FALSE(text->IsEnabled());
  // A disabled control's current text colour is its disabledtextcolor, not its textcolor.
  EXPECT_EQ(text->CurrentTextColor(), 0xFF9595FFu);
}

TEST(SkinLayout, FindsControlsByNameAndGivesNullForMissingOnes) {
  ui::Skin skin = ui::ParseSkin(
      R"(<Window size="10,10"><VerticalLayout name="card"><HorizontalLayout><Button name="deep"/></HorizontalLayout></VerticalLayout></Window>)",
      "find.xml");
  ui::Control* deep = skin.root->FindByName("deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->kind(), "Button");
  // deep's parent is the unnamed HorizontalLayout, so FindByName searches the whole tree below the
  // root and not only its direct children.
  EXPECT_EQ(deep->parent()->parent(), skin.root->FindByName("card"));
  EXPECT_EQ(skin.root->FindByName("browse_label"), nullptr);
  // Unnamed controls are never found by the empty name.
  EXPECT_EQ(skin.root->FindByName(""), nullptr);
}

TEST(SkinLayout, AMalformedSkinKeepsWhatCanBeRead) {
  struct BadCase {
    const char* what;
    const char* xml;
    size_t children;                // controls left at the top
    const char* kept;               // a control that must still be there
  };
  // The first three cases keep a root but give it no children; an unknown element is dropped
  // together with the controls inside it, and so is anything nested in a Label, which holds no
  // controls, so x is never found.
  const BadCase cases[] = {
      {"not XML at all", "this is not a skin", 0, nullptr},
      {"XML cut off half way", R"(<Window size="10,10"><Label name="a"/><Label)", 0, nullptr},
      {"a root other than Window", R"(<Dialog><Label name="a"/></Dialog>)", 0, nullptr},
      {"an unknown element, with what it holds", R"(<Window><Slider><Label name="x"/></Slider><Label name="a"/></Window>)",
       1, "a"},
      {"controls inside a control that holds none", R"(<Window><Label name="a"><Label name="x"/></Label></Window>)", 1,
       "a"},
      {"a malformed value and an unknown attribute",
       R"(<Window size="ten,10" shadow="-1"><Label name="a" height="x" textcolor="red" glow="1"/></Window>)", 1, "a"},
  };
  for (const BadCase& c : cases) {
    ui::Skin skin = ui::ParseSkin(c.xml, "bad.xml");
    ASSERT_NE(skin.root, nullptr) << c.what;
    // Only the root's direct children are counted here.
    EXPECT_EQ(skin.root->children().size(), c.children) << c.what;
    if (c.kept != nullptr) {
      EXPECT_NE(skin.root->FindByName(c.kept), nullptr) << c.what;
    }
    EXPECT_EQ(skin.root->FindByName("x"), nullptr) << c.what;
  }
  // Malformed values leave the defaults.
  ui::Skin skin = ui::ParseSkin(cases[5].xml, "bad.xml");
  // In the sixth case "ten,10" fails as a pair, so the size stays 0 by 0; a shadow of -1 is
  // refused, and the Label keeps height 0 and black text for "x" and "red", while its unknown glow
  // attribute is ignored.
  EXPECT_EQ(skin.frame.size, (ui::Size{0, 0}));
  EXPECT_EQ(skin.frame.shadow, 0);
  EXPECT_EQ(skin.root->FindByName("a")->GetFixedHeight(), 0);
  EXPECT_EQ(skin.root->FindByName("a")->GetTextColor(), 0xFF000000u);
}

// `levels` layouts one inside the other, a Label named "deep" in the innermost.
std::string NestedSkin(int levels) {
  // NestedSkin(2), for example, gives <Window
  // size="100,100"><VerticalLayout><VerticalLayout><Label name="deep"
  // height="10"/></VerticalLayout></VerticalLayout></Window>.
  std::string xml = R"(<Window size="100,100">)";
  for (int i = 0; i < levels; ++i) xml += "<VerticalLayout>";
  xml += R"(<Label name="deep" height="10"/>)";
  for (int i = 0; i < levels; ++i) xml += "</VerticalLayout>";
  return xml + "</Window>";
}

TEST(SkinLayout, ASkinNestedTooDeepIsRefusedWhole) {
  // The Label is one level below the innermost layout.
  const int deepest_kept = ui::kMaxSkinNesting - 1;
  ui::Skin kept = ui::ParseSkin(NestedSkin(deepest_kept), "deep.xml");
  kept.root->Arrange({0, 0, 100, 100});
  ui::Control* deep = kept.root->FindByName("deep");
  ASSERT_NE(deep, nullptr);
  // Every layout fills the 100 by 100 room, so the Label gets the full width and its fixed height
  // of 10 at the corner.
  EXPECT_EQ(deep->GetPos(), (Rect{0, 0, 100, 10}));
  // One layout past the limit already refuses the whole skin: there are no controls at all, and
  // even the readable window size of 100,100 is dropped.
  for (int levels : {deepest_kept + 1, 20000}) {
    ui::Skin refused = ui::ParseSkin(NestedSkin(levels), "deep.xml");
    EXPECT_TRUE(refused.root->children().empty()) << levels;
    EXPECT_EQ(refused.frame.size, (ui::Size{0, 0})) << levels;
  }
  // A window with such a skin opens without it, and draws.
  ui_test::HeadlessRoot root{{{"deep_window.xml", NestedSkin(20000)}}};
  // A window built from a refused skin is still created and can still take a screenshot, but the
  // Label is not in it.
  ui_test::TestWindow window("deep_window.xml", "deep_window");
  ASSERT_TRUE(window.Create(0, u"Deep", {}));
  EXPECT_EQ(window.FindControl("deep"), nullptr);
  const std::filesystem::path shot = root.root().dir() / "deep.png";
  EXPECT_TRUE(window.Screenshot(shot.string()));
}

TEST(SkinLayout, MeasuresPastTheirBoundsAreLeftOut) {
  struct Case {
    const char* xml;
    ui::WindowFrame frame;  // size, max size, caption, corner, shadow
    ui::Edges padding;      // of the Label "a"
    int width;
    int font_size;
  };
  // The first case holds each bound exactly: 4096 for sizes, margins either way and font size, and
  // 64 for the shadow. The second goes one past the bound or to INT_MAX and gets 0, or a font size
  // of 12; a whole pair or edge set is dropped when any part of it is too large, as with
  // "4097,10". The third shows that -4097, a width of -1, a font size of 0 and a shadow of 65 are
  // refused as well.
  const Case cases[] = {
      {R"(<Window size="4096,4096" maxsize="4096,4096" caption="4096" roundcorner="4096" shadow="64">
            <Label name="a" width="4096" padding="-4096,0,4096,0" fontsize="4096"/></Window>)",
       {{4096, 4096}, {4096, 4096}, 4096, 4096, 64},
       {-4096, 0, 4096, 0},
       4096,
       4096},
      {R"(<Window size="4097,10" maxsize="10,4097" caption="4097" roundcorner="2147483647" shadow="2147483647">
            <Label name="a" width="2147483647" padding="0,0,0,4097" fontsize="2147483647"/></Window>)",
       {{0, 0}, {0, 0}, 0, 0, 0},
       {0, 0, 0, 0},
       0,
       12},
      {R"(<Window size="10,10" shadow="65"><Label name="a" padding="-4097,0,0,0" width="-1" fontsize="0"/></Window>)",
       {{10, 10}, {0, 0}, 0, 0, 0},
       {0, 0, 0, 0},
       0,
       12},
  };
  for (const Case& c : cases) {
    ui::Skin skin = ui::ParseSkin(c.xml, "bounds.xml");
    EXPECT_EQ(skin.frame.size, c.frame.size) << c.xml;
    EXPECT_EQ(skin.frame.max_size, c.frame.max_size) << c.xml;
    EXPECT_EQ(skin.frame.caption_height, c.frame.caption_height) << c.xml;
    EXPECT_EQ(skin.frame.corner_radius, c.frame.corner_radius) << c.xml;
    EXPECT_EQ(skin.frame.shadow, c.frame.shadow) << c.xml;
    ui::Control* a = skin.root->FindByName("a");
    ASSERT_NE(a, nullptr) << c.xml;
    EXPECT_EQ(a->GetPadding(), c.padding) << c.xml;
    EXPECT_EQ(a->GetFixedWidth(), c.width) << c.xml;
    EXPECT_EQ(a->GetTextStyle().font_size, c.font_size) << c.xml;
  }
  // A float's place and a container's inset are bounded alike.
  ui::Skin skin = ui::ParseSkin(
      R"(<Window><VerticalLayout name="v" inset="0,0,0,5000"><Label name="f" float="true" pos="0,0,5000,10"/></VerticalLayout></Window>)",
      "bounds.xml");
  skin.root->Arrange({0, 0, 100, 100});
  // An inset bottom of 5000 is past the bound, so the whole inset drops to 0; the float's pos,
  // with a right edge of 5000, is dropped too, which leaves a 0 by 0 box at the corner after
  // Arrange.
  EXPECT_EQ(dynamic_cast<ui::Container*>(skin.root->FindByName("v"))->GetInset(), (ui::Edges{0, 0, 0, 0}));
  EXPECT_EQ(skin.root->FindByName("f")->GetPos(), (Rect{0, 0, 0, 0}));
}

}  // namespace
