// The machine's graphics facts, as other programs of the product stored them.
#pragma once

#include <string>

class GraphicInfoDetector {
 public:
  // The process-wide detector, made (and its stored facts loaded) on first use.
  static GraphicInfoDetector& GetInstance();

  // Returns when the facts are ready; with the stored facts only, at once.
  void WaitForOpenglInfo();

  std::string opengl_renderer;  // the card's model name; empty when nothing is stored
  std::string vendor_class;     // "NVIDIA", "AMD", "Intel", "Qualcomm", "Microsoft" or "UNKNOWN"; empty when nothing is stored

 private:
  GraphicInfoDetector();
};
