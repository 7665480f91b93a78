// A library with one mutable global and one function-level static, which
// the mutable-variable check must report (and a constant it must not).
constexpr int limit = 4;
int planted_counter = 0;

int planted_next() {
  static int planted_calls = 0;
  ++planted_calls;
  return planted_counter < limit ? ++planted_counter : planted_calls;
}
