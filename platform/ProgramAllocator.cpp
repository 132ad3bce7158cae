// The settings of the programs' allocator, which jemalloc reads when it starts.
// Small freed pages are kept for reuse and handed back to the system by a background thread
// about a second later, not at once: returning them run by run made every thread of a parallel
// load stop to flush its address translations, which cost a 40 MB STEP load three times its own
// work on eight threads. Blocks of 1 MiB and up live in an arena of their own that returns them
// at once, which keeps a load's peak memory below that of the C library's allocator.
// Linked into the programs only (see tessaly_use_allocator).
extern "C" {
// jemalloc declares it so and reads it once, before the first allocation.
const char* malloc_conf =  // NOLINT
    "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,oversize_threshold:1048576";
}
