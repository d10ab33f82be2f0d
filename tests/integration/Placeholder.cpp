// Keeps the integration test program non-empty until its first suite lands.
namespace {
[[maybe_unused]] int Unused() { return 0; }
}  // namespace
