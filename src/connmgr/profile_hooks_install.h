// The manager's side of the profiles' hooks (profiles/base/profile_hooks.h).
#pragma once

// Points the profiles' hooks at the manager, its inquiry application and its security router.
// The manager's constructor calls it.
void InstallProfileHooks();
