// Clicks as a user's would be: which controls send "click", an option's click before its flip,
// selections made by the window's code, and what the driver reads of a window and its controls.
#include <gtest/gtest.h>

#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "ui/option.h"
#include "ui/progress.h"

namespace {

using ui_test::Noted;

// Each button fails one condition for a user's click: disabled, hidden, inside a hidden or
// disabled layout, under a floating label covering the same place, or pushed past the 300-pixel
// width by a 300-wide Control before it. Only "ok" and "tick" can be clicked, and "text" is a
// label.
const char kInputSkin[] = R"(<Window size="300,240">
  <HorizontalLayout height="40">
    <Button name="ok" width="60" text="OK"/>
    <Button name="off" width="60" enabled="false"/>
    <Button name="gone" width="60" visible="false"/>
    <Option name="tick" width="60" text="tick"/>
    <Label name="text" width="60" text="hi"/>
  </HorizontalLayout>
  <HorizontalLayout height="40" visible="false"><Button name="in_hidden" width="60"/></HorizontalLayout>
  <HorizontalLayout height="40" enabled="false"><Button name="in_disabled" width="60"/></HorizontalLayout>
  <VerticalLayout height="40"><Button name="covered"/><Label name="cover" float="true" pos="0,0,300,40"/></VerticalLayout>
  <HorizontalLayout height="40"><Control width="300"/><Button name="pushed_out" width="40"/></HorizontalLayout>
  <Progress name="bar" height="20" value="30"/>
</Window>)";

class WindowInput : public testing::Test {
 protected:
  // Only window.xml is packed; this skin names no pictures.
  ui_test::HeadlessRoot root_{{{"window.xml", kInputSkin}}};
};

TEST_F(WindowInput, OnlyControlsAUserCouldClickSendClick) {
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Input", {}));
  const ui::WindowHandle handle = window.GetHandle();
  const struct {
    const char* control;
    bool clicked;
    std::vector<Noted> notes;
  } cases[] = {
      {"ok", true, {{"click", "ok"}}},
      {"tick", true, {{"click", "tick"}, {"selectchanged", "tick"}}},
      {"off", false, {}},
      {"gone", false, {}},
      {"in_hidden", false, {}},
      {"in_disabled", false, {}},
      {"text", false, {}},
      {"covered", false, {}},
      {"pushed_out", false, {}},
      {"no_such_control", false, {}},
  };
  // Notes are cleared for each case, so its expected list holds only what that click caused; the
  // Option's click comes before its selectchanged.
  for (const auto& c : cases) {
    window.notes.clear();
    EXPECT_EQ(ui::KitDriver().Click(handle, c.control), c.clicked) << c.control;
    EXPECT_EQ(window.notes, c.notes) << c.control;
  }
  // The same control clicks once it is enabled, shown, or uncovered.
  window.FindControl("off")->SetEnabled(true);
  window.FindControl("cover")->SetVisible(false);
  window.FindControl("in_hidden")->parent()->SetVisible(true);
  for (const char* control : {"off", "covered", "in_hidden"}) {
    window.notes.clear();
    EXPECT_TRUE(ui::KitDriver().Click(handle, control)) << control;
    EXPECT_EQ(window.notes, (std::vector<Noted>{{"click", control}})) << control;
  }
}

TEST_F(WindowInput, AnOptionsClickArrivesBeforeItsSelectionFlips) {
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Input", {}));
  // The typed lookup returns the control only when it is an Option.
  auto* tick = window.FindControl<ui::Option>("tick");
  ASSERT_NE(tick, nullptr);
  std::vector<bool> selected_at_click;
  // Records the selection at each click notification, before the option flips.
  window.on_notify = [&](ui::Notification& n) {
    if (n.type == ui::kNotifyClick) selected_at_click.push_back(tick->IsSelected());
  };
  ASSERT_TRUE(ui::KitDriver().Click(window.GetHandle(), "tick"));
  EXPECT_TRUE(tick->IsSelected());
  ASSERT_TRUE(ui::KitDriver().Click(window.GetHandle(), "tick"));
  EXPECT_FALSE(tick->IsSelected());
  // The first click sees the option unselected and the second sees it selected, so each click
  // notification comes before its flip.
  EXPECT_EQ(selected_at_click, (std::vector<bool>{false, true}));

  // Selections made by the window's code: the event only when asked for and only on a change.
  window.notes.clear();
  // From unselected, the first call flips and sends one selectchanged; repeating it changes
  // nothing and sends none; the false, false call unselects without asking for an event.
  tick->SetSelected(true);
  tick->SetSelected(true);
  tick->SetSelected(false, false);
  EXPECT_EQ(window.notes, (std::vector<Noted>{{"selectchanged", "tick"}}));
  EXPECT_FALSE(tick->IsSelected());
  // A kind the name does not have is no control of that kind.
  EXPECT_EQ(window.FindControl<ui::Option>("ok"), nullptr);
  EXPECT_EQ(window.FindControl("browse_label"), nullptr);
}

TEST_F(WindowInput, TheDriverReadsWindowsAndControls) {
  ui_test::TestWindow window;
  // Position 10,20 and size 320x250, with a non-ASCII caption that the driver must return
  // unchanged.
  ASSERT_TRUE(window.Create(0, u"安装", {ui::Point{10, 20}, ui::Size{320, 250}}));
  const ui::WindowHandle handle = window.GetHandle();
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(window.inits, 1);

  // Lists the windows afresh on each call, so later calls see later changes; gives nullopt once
  // the handle is gone.
  auto summary = [&]() -> std::optional<ui::WindowSummary> {
    for (const ui::WindowSummary& w : ui::KitDriver().Windows()) {
      if (w.handle == handle) return w;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(summary().has_value());
  EXPECT_EQ(summary()->class_name, "test_window");
  EXPECT_EQ(summary()->caption, u"安装");
  // Created but not yet shown: not visible, not modal, and the creator's width of 320.
  EXPECT_FALSE(summary()->visible);
  EXPECT_FALSE(summary()->modal);
  EXPECT_EQ(summary()->width, 320);
  window.ShowWindow(true);
  window.ResizeClient(300, 260);
  // After ShowWindow and a resize to 300x260 the listing shows the window visible and 260 tall.
  EXPECT_TRUE(summary()->visible);
  EXPECT_EQ(summary()->height, 260);

  window.FindControl<ui::Progress>("bar")->SetValue(70);
  window.FindControl("text")->SetTextColor(0xFF3F3F3F);
  std::optional<ui::ControlState> bar = ui::KitDriver().Control(handle, "bar");
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->kind, "Progress");
  EXPECT_EQ(bar->value, 70);
  std::optional<ui::ControlState> text = ui::KitDriver().Control(handle, "text");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->text, u"hi");
  EXPECT_EQ(text->text_color, 0xFF3F3F3Fu);
  std::optional<ui::ControlState> hidden = ui::KitDriver().Control(handle, "in_hidden");
  ASSERT_TRUE(hidden.has_value());
  // The control's own flag stays visible while shown is false, because its parent layout is
  // hidden.
  EXPECT_TRUE(hidden->visible);
  EXPECT_FALSE(hidden->shown);
  std::optional<ui::ControlState> off = ui::KitDriver().Control(handle, "off");
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(ui::KitDriver().Control(handle, "no_such_control"), std::nullopt);

  window.Destroy();
  // After Destroy the handle names nothing: the listing lacks it and every driver call on it
  // fails.
  EXPECT_FALSE(summary().has_value());
  EXPECT_FALSE(ui::KitDriver().Click(handle, "ok"));
  EXPECT_EQ(ui::KitDriver().Control(handle, "ok"), std::nullopt);
  EXPECT_FALSE(ui::KitDriver().Screenshot(handle, "/dev/null"));
  EXPECT_FALSE(ui::KitDriver().RequestClose(handle));
}

}  // namespace
