// Times the kit's picture decoding at its bounds on pictures built to cost their decoders the most,
// on the calling thread as the UI thread decodes them (best of three runs each), and checks that each
// is decoded or refused as the kit's rules say. "judged" is the part spent reading the picture's
// structure before any decoder runs; "cpu" is the processor time of the whole, which a loaded machine
// stretches less than the clock's.
//
//   bench_pictures
//
// Exit status: 0 when every picture is decoded or refused as expected within the goal (half a second
// of the processor each: the work the UI thread does, whatever else the machine runs), 1 when one is
// not decoded or refused as expected, 2 when one takes longer than the goal.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tools/bench_pictures/worst_pictures.h"
#include "ui/image.h"
#include "ui/picture_header.h"
#include "ui/png_chunks.h"

namespace {

constexpr double kGoalSeconds = 0.5;

struct Case {
  std::string what;
  std::string bytes;
  bool loads;
};

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Took {
  double seconds = 1e30;      // on the clock
  double cpu_seconds = 1e30;  // on the processor, for a machine under load
};

Took BestOfThree(const std::function<void()>& run) {
  Took best;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ThreadSeconds();
    run();
    const double cpu = ThreadSeconds() - cpu_start;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best.seconds = std::min(best.seconds, took.count());
    best.cpu_seconds = std::min(best.cpu_seconds, cpu);
  }
  return best;
}

// What the kit reads before it hands a picture to a decoder.
void Judge(const std::string& bytes) {
  const std::optional<ui::PictureHeader> header = ui::ReadPictureHeader(bytes);
  if (header && header->format == ui::PictureFormat::kPng) static_cast<void>(ui::PngStreamForDecoder(bytes));
}

}  // namespace

int main() {
  using namespace bench_pictures;
  const int limit = static_cast<int>(ui::kMaxJpegScans);
  const std::string costliest = " scans that each refine every coefficient of every block";
  std::vector<Case> cases;
  cases.push_back({"JPEG 2048 x 2048 grey, " + std::to_string(limit) + costliest,
                   CostlyScansJpeg(2048, 2048, 1, limit), true});
  cases.push_back({"JPEG 2048 x 2048 colour (4:4:4), " + std::to_string(limit) + costliest,
                   CostlyScansJpeg(2048, 2048, 3, limit), true});
  cases.push_back({"JPEG 2048 x 2048 grey, " + std::to_string(limit) + " scans, a restart marker after each block",
                   CostlyScansJpeg(2048, 2048, 1, limit, true), true});
  cases.push_back({"JPEG 2048 x 2048 grey, " + std::to_string(limit + 1) + costliest,
                   CostlyScansJpeg(2048, 2048, 1, limit + 1), false});
  cases.push_back({"JPEG 2048 x 2048 grey, 10000" + costliest, CostlyScansJpeg(2048, 2048, 1, 10000), false});
  cases.push_back({"PNG 2048 x 2048 RGBA, like a photograph", PhotoLikePng(2048, 2048), true});
  cases.push_back({"PNG 1 x 1, 999 compressed text chunks of 8 MB each", TextChunksPng(999, 8000000), true});
  cases.push_back({"PNG 1 x 1, its image data going on for 1 GiB", TrailingDataPng(size_t{1} << 30), false});
  const size_t cap = ui::kMaxPictureBytes - 4096;
  cases.push_back({"JPEG 8 x 8, 32 MiB of empty comment segments", FilledJpeg(cap, std::string("\xFF\xFE\x00\x02", 4)), true});
  cases.push_back({"JPEG 8 x 8, 32 MiB of restart markers between segments", FilledJpeg(cap, std::string("\xFF\xD0", 2)), true});
  cases.push_back({"JPEG 8 x 8, 32 MiB of fill bytes", FilledJpeg(cap, std::string("\xFF", 1)), true});
  const size_t chunks = ui::kMaxPngChunks;
  cases.push_back({"PNG 1 x 1, " + std::to_string(chunks) + " chunks, private ones", ManyChunksPng(chunks), true});
  cases.push_back({"PNG 1 x 1, " + std::to_string(chunks) + " chunks, image data ones", TinyImageChunksPng(chunks), true});
  cases.push_back({"PNG 1 x 1, 32 MiB of empty private chunks", ManyChunksPng(cap / 12), false});
  cases.push_back({"PNG 1 x 1, 32 MiB of image data chunks, nearly all empty", TinyImageChunksPng(cap / 12), false});
  cases.push_back({"BMP 2048 x 2048 RLE8, 32 MiB of end-of-line codes", EndOfLinesBmp(2048, 2048, cap), true});
  cases.push_back({"BMP 2048 x 2048 RLE8, a run a pixel", PixelRunsBmp(2048, 2048), true});

  ui::DecodePicture(CostlyScansJpeg(8, 8, 1, 1));  // opens the decoders' libraries
  int status = 0;
  printf("%-92s %9s %9s %9s %9s  %s\n", "picture", "bytes", "judged ms", "all ms", "(cpu ms)", "result");
  for (const Case& c : cases) {
    bool loaded = false;
    const Took judged = BestOfThree([&] { Judge(c.bytes); });
    const Took all = BestOfThree([&] { loaded = ui::DecodePicture(c.bytes) != nullptr; });
    const bool expected = loaded == c.loads;
    printf("%-92s %9zu %9.1f %9.1f %9.1f  %s%s\n", c.what.c_str(), c.bytes.size(), judged.seconds * 1e3,
           all.seconds * 1e3, all.cpu_seconds * 1e3, loaded ? "decoded" : "refused", expected ? "" : " (not as expected)");
    if (!expected) status = 1;
    if (status == 0 && all.cpu_seconds > kGoalSeconds) status = 2;
  }
  printf("goal: each within %.0f ms of the processor\n", kGoalSeconds * 1e3);
  return status;
}
