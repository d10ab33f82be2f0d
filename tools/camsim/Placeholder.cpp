// Keeps camsim_lib non-empty until the simulated camera's sources land.
namespace {
[[maybe_unused]] int Unused() { return 0; }
}  // namespace
