// When kept buffers go: the one trigger that empties every buffer pool
// (support::release_pooled_buffers) and hands the allocator's free memory
// back to the system. Calls keep their buffers for the next call while they
// come; an idle process keeps none of them.
#pragma once

#include "lib.hpp"

namespace vorlen_manifests_parser::binding {

// A conversion has just used a pool: the quiet spell starts again, and the
// pools are emptied once it passes without another use. `done`, when given,
// is records it has laid out, taken to be freed off the calling thread (a
// large manifest's blocks take milliseconds to hand back), or left with the
// caller when they cannot be.
void buffers_used(Manifest* done = nullptr);

// The runtime's calls have all ended: the pools are emptied at once, off the
// calling thread, as a burst's results hold much of what they kept.
void buffers_burst_over();

}  // namespace vorlen_manifests_parser::binding
