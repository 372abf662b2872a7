// What a failed download stage leaves behind in the registry.
#pragma once

// Deletes the product key with everything below it, under HKLM and then HKCU, unless an app store
// is installed partly on this machine (its repair still needs the key).
void CleanVelmoraRegistery();
