#include "probe/graphic_info_detector.h"

#include "base/log.h"

GraphicInfoDetector& GraphicInfoDetector::GetInstance() {
  static GraphicInfoDetector detector;
  return detector;
}

// The stored facts are not read yet: the detector knows nothing.
GraphicInfoDetector::GraphicInfoDetector() { TLOG("graphics facts not available, none loaded"); }

void GraphicInfoDetector::WaitForOpenglInfo() {}
