// How long a test waits for what must come: against hangs only, far beyond what a slow, loaded
// machine needs, and each wait ends as soon as it has what it waits for. Checks that nothing
// comes keep short windows of their own: they cannot fail because the machine is slow.
#pragma once

constexpr int kHangGuardMs = 20000;
