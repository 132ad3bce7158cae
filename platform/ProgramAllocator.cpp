// The settings of the programs' allocator, which jemalloc reads when it starts. Freed pages go
// back to the system at once: a load's peak memory stays at that of the C library's allocator.
// Linked into the programs only (see tessaly_use_allocator).
extern "C" {
// jemalloc declares it so and reads it once, before the first allocation.
const char* malloc_conf = "dirty_decay_ms:0,muzzy_decay_ms:0";  // NOLINT
}
