#include "src/impl/velmora_registry_cleanup.h"

#include "base/product_env.h"
#include "base/registry.h"
#include "src/installed_product.h"

using platform::WString;

void CleanVelmoraRegistery() {
  if (IsZqvPartial()) return;
  const WString key = MultiInst::Instance().GetRegKey(kComponentProduct);
  reg::DeleteKeyTree(reg::Hive::kLocalMachine, key);
  reg::DeleteKeyTree(reg::Hive::kCurrentUser, key);
}
