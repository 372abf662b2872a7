#include "src/impl/com_call_scope.h"

// SEAM: enters the layer's COM apartment once that lands; until then every thread may use the
// in-process firewall objects as they are.
ComCallScope::ComCallScope() : usable_(true), entered_(false) {}

ComCallScope::~ComCallScope() = default;
