/*
 * Deletes the product's registry key trees in both hives. The partial-install check it consults is
 * the answer kept since that check's first use in the process.
 */
#include "src/impl/velmora_registry_cleanup.h"

#include "base/product_env.h"
#include "base/registry.h"
#include "src/installed_product.h"

namespace impl {

using platform::WString;

void CleanVelmoraRegistery() {
  if (installer::IsZqvPartial()) return;
  const WString key = base::MultiInst::Instance().GetRegKey(base::kComponentProduct);
  base::reg::DeleteKeyTree(base::reg::Hive::kLocalMachine, key);
  base::reg::DeleteKeyTree(base::reg::Hive::kCurrentUser, key);
}

}  // namespace impl
