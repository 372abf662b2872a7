// The feedback box: its three ends, what each opens with or without the diagnosis, the "setup" its
// clicks report, its exposure, and its title.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/core/environment.h"
#include "platform/process/web_page.h"
#include "src/tool/diagnosis_start.h"
#include "src/wrapper/feedback_tip_box.h"
#include "tests/support/devserver.h"
#include "tests/support/product_tree.h"
#include "tests/wrapper/box_test_support.h"

namespace wrapper {

namespace {

using box_test::BoxTest;
using box_test::kGroup;

// The card id under which the box reports its impressions and clicks.
constexpr char kCard[] = "install_feedback_tip_card";

class FeedbackBox : public BoxTest {
 protected:
  // Shows the box with "installing_card" as the source card and the test support group, then waits
  // for the feedback box's window class.
  ui::WindowHandle OpenBox() {
    return Open([] { return FeedbackTipBox::Show(0, "installing_card", kGroup); }, "velmora_install_feedback_box");
  }
};

TEST_F(FeedbackBox, EachEndOpensWhatItSaysAndReportsTheDiagnosisChoice) {
  // Per case: the button pressed, whether the diagnosis option is unticked first, the expected
  // close code, what the help actions must have asked for, and the expected "setup".
  struct Case {
    const char* button;
    bool untick;
    int code;
    std::vector<std::string> asked;
    const char* setup;  // null: no "setup"
  } cases[] = {
      {"joinkx_btn", false, 1, {"url " + kGroup.link + " diagnosis"}, "enable"},
      {"joinkx_btn", true, 1, {"url " + kGroup.link + " plain"}, "disable"},
      {"forum_btn", false, 2, {"page diagnosis"}, "enable"},
      {"forum_btn", true, 2, {"page plain"}, "disable"},
      {"close_btn", false, 8, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.untick ? " unticked" : " ticked"));
    testing_support::TempMachineRoot root;  // an event log of its own
    // A new root starts without the fixture root's settings, so the headless backend and the event
    // log are set again on it.
    root.SetSettings({{"ui_backend", "headless"}});
    testing_support::EnableEventLog(root);
    {
      // Cleared under the mutex because the same recorder gathers entries across every case.
      std::lock_guard lock(help_.mutex);
      help_.asked.clear();
    }
    ASSERT_NE(OpenBox(), 0u);
    // Every opening starts ticked, whatever the previous case left.
    EXPECT_TRUE(Control("diagnosis_option")->selected) << "ticked at the start";
    if (c.untick) {
      EXPECT_TRUE(ui::KitDriver().Click(box_, "diagnosis_option"));
      EXPECT_FALSE(Control("diagnosis_option")->selected);
    }
    EXPECT_TRUE(ui::KitDriver().Click(box_, c.button));
    EXPECT_EQ(Result(), c.code);
    EXPECT_EQ(help_.Asked(), c.asked);

    const auto clicks = Events("nv_clck", kCard);
    // Exactly one click per run: toggling the option adds none, only the button that ends the box
    // does.
    ASSERT_EQ(clicks.size(), 1u) << "the option's own click is not reported";
    EXPECT_EQ(clicks[0].params.at("element_id"), c.button);
    EXPECT_EQ(clicks[0].params.at("source_card_id"), "installing_card");
    if (c.setup) {
      EXPECT_EQ(clicks[0].params.at("setup"), c.setup);
    } else {
      // The close button's click carries no "setup" key at all, rather than an empty one.
      EXPECT_EQ(clicks[0].params.count("setup"), 0u);
    }
    const std::vector<std::string> elements{"close_btn", "joinkx_btn", "forum_btn"};
    // Both impression events list the three buttons in this order, each one naming the source
    // card.
    for (const char* name : {"nv_imp", "nv_imp_end"}) {
      std::vector<std::string> seen;
      for (const auto& event : Events(name, kCard)) {
        seen.push_back(event.params.at("element_id"));
        EXPECT_EQ(event.params.at("source_card_id"), "installing_card");
      }
      EXPECT_EQ(seen, elements) << name;
    }
  }
}

TEST_F(FeedbackBox, CarriesTheProductsTitleAndItsOwnTexts) {
  struct Case {
    const char* display_name;
    const char16_t* caption;
  } cases[] = {{"", u"QuillonTessaro"}, {"QuillonLumora", u"QuillonLumora"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display_name);
    // Set before the box opens; the fixture's destructor restores the saved install config
    // afterwards.
    config::GlobalConfig().install_config.display_name = c.display_name;
    ASSERT_NE(OpenBox(), 0u);
    const ui::WindowSummary summary = Summary();
    EXPECT_EQ(summary.caption, c.caption);
    EXPECT_EQ(summary.width, 474);
    EXPECT_EQ(summary.height, 220);
    EXPECT_EQ(Control("title_label")->text, u"问题反馈或建议");
    EXPECT_EQ(Control("diagnosis_option")->text, u"复制诊断信息到剪切板");
    EXPECT_EQ(Control("joinkx_btn")->text, u"加频道反馈");
    EXPECT_EQ(Control("forum_btn")->text, u"去论坛反馈");
    // A screenshot is written only when the variable names a directory, into that directory.
    if (const char* keep = std::getenv("TESSARO_KEEP_SCREENSHOTS")) {
      ui::KitDriver().Screenshot(box_, std::string(keep) + "/feedback_box.png");
    }
    EXPECT_TRUE(ui::KitDriver().Click(box_, "close_btn"));
    EXPECT_EQ(Result(), FeedbackTipBox::kClosed);
  }
}

}  // namespace

// The box with the real help actions: the join button, the option ticked as it opens, opens the
// link as it is and the diagnosis reaches the stand-in's endpoint.
TEST_F(FeedbackBox, WithTheRealActionsTheJoinButtonOpensTheLinkAndUploadsTheDiagnosis) {
  // Replaces the fixture's recorders, so the box falls back on its real actions and `help_` stays
  // empty in this test.
  SetBoxHelpActions({});
  // Pages go to the machine's recorder, whatever desktop the test runs on.
  platform::PutEnvironmentValue("DISPLAY", "");
  platform::PutEnvironmentValue("WAYLAND_DISPLAY", "");
  root_.DescribeMachine({{"host_journal", false}});
  // The server is bound to the fixture's root and must be ready before the box opens, so the
  // diagnosis upload has somewhere to go.
  testing_support::Devserver server(root_);
  ASSERT_TRUE(server.ready());
  const testing_support::ProductPlaces places = testing_support::RecordProduct();
  testing_support::PutArchiveLibrary(places);
  // Clears the throttle so that a diagnosis from an earlier test in the same process cannot hold
  // this one back.
  feedback::ResetDiagnosisThrottleForTesting();

  ASSERT_NE(OpenBox(), 0u);
  EXPECT_TRUE(Control("diagnosis_option")->selected);
  EXPECT_TRUE(ui::KitDriver().Click(box_, "joinkx_btn"));
  EXPECT_EQ(Result(), 1);
  ASSERT_FALSE(platform::RecordedWebPages().empty());
  // The page opened is the group link exactly as given, query string included.
  EXPECT_EQ(platform::RecordedWebPages().back().url, kGroup.link);
  // The diagnosis completes after the box has returned: wait up to 60 s, then expect one upload
  // whose archive holds diagnosis.log.
  EXPECT_TRUE(feedback::WaitForDiagnoses(std::chrono::seconds(60)));
  const std::vector<nlohmann::json> uploads = server.WaitForDiagnosisUploads(1);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_THAT(testing_support::ArchiveNames(uploads[0]["file"].get<std::string>()), testing::Contains("diagnosis.log"));
}

}  // namespace wrapper
