// The machine's graphics facts as other programs of the product cached them in the registry, the
// power status, and the stored result of the product's OpenGL check program.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace probe {

class GraphicInfoDetector {
 public:
  // The process-wide detector, made (and the cache loaded) on first use.
  static GraphicInfoDetector& GetInstance();
  // Loads the cache. Tests make their own; the product uses GetInstance().
  GraphicInfoDetector();
  GraphicInfoDetector(const GraphicInfoDetector&) = delete;
  GraphicInfoDetector& operator=(const GraphicInfoDetector&) = delete;

  // Marks the facts ready and wakes whoever waits for them.
  void FetchOpenglInfo();
  // The facts are the cache alone, so there is nothing to wait for: returns at once.
  void WaitForOpenglInfo();

  // Stable once the constructor has run; read without the lock.
  bool ready = false;
  int32_t opengl_major = 0;
  int32_t opengl_minor = 0;
  std::string opengl_vendor;
  std::string opengl_renderer;  // the card's model name
  std::string opengl_version;
  std::string vendor_class;  // "NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft" or "UNKNOWN"
  std::string driver_version;
  std::string driver_publish_date;
  std::string second_vendor;
  std::string second_renderer;
  std::string second_driver_version;
  std::string second_driver_publish_date;
  int32_t card_count = 0;  // 1 when nothing is stored

 private:
  void LoadOpenglInfo();
  void LoadDriverInfo();

  std::mutex state_mutex_;
  std::condition_variable ready_signal_;
};

// The vendor class of an OpenGL vendor and renderer text: the first of "NVIDIA", "AMD", "ATI",
// "Radeon" (both AMD), "Intel", "Qualcomm" found in "<vendor> <renderer>" (letter case counts),
// then "Microsoft" in any letter case, else "UNKNOWN".
std::string ClassifyGraphicsType(const std::string& vendor, const std::string& renderer);

struct PowerStatus {
  bool ac_online = true;          // the AC line status is not 0 (not known counts as online)
  bool battery_saver = false;
  double battery_level = 1.0;     // 0 to 1; 1 when not known
  double remaining_seconds = 0.0;  // -1 when not known
  int32_t ac_line_status = 255;   // 0 off line, 1 on line, 255 not known
  bool has_battery = false;
};
// Fills the record from the system's power status; on failure only the first four fields are set.
void GetPowerStatus(PowerStatus& status);

// The value an OpenGL check result has while none is stored.
constexpr int32_t kOpenglDemoUnknown = -10240;
// The stored OpenGL check result, or kOpenglDemoUnknown; then starts the check once per process in
// the background, without waiting for it.
int32_t GetOpenglDemoResult();
// Runs the product's OpenGL check program once, waits for it and stores its exit code (or the
// launch error). Returns what it stored; 0 when a result of 0 is stored already or the program is
// absent (nothing is stored then).
int32_t RunOpenglDemoCheck();

}  // namespace probe
