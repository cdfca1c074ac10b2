// Bos-Coster: repeatedly take the two terms with the largest scalars a >= b and use
//   a*P + b*Q = (a - b)*P + b*(P + Q),
// so the largest scalar shrinks by the second largest at the cost of one addition, until
// a single term is left and is multiplied out. The robust variant first halves a
// scalar that dwarfs the next one (doubling its point), so that no step can shrink it
// by only a tiny amount.
#include <queue>

#include "ringct/multiexp.h"
#include "ringct/multiexp_internal.h"

namespace rct {

using namespace multiexp_detail;

namespace {

// A max-heap of term indices ordered by scalar; the terms may grow while it lives.
class scalar_heap {
 public:
  explicit scalar_heap(const std::vector<MultiexpData>& terms) : m_heap(by_scalar{&terms}) {}
  void push(std::size_t i) { m_heap.push(i); }
  std::size_t pop() {
    const std::size_t top = m_heap.top();
    m_heap.pop();
    return top;
  }
  std::size_t size() const { return m_heap.size(); }

 private:
  struct by_scalar {
    const std::vector<MultiexpData>* terms;
    bool operator()(std::size_t a, std::size_t b) const { return scalar_less((*terms)[a].scalar, (*terms)[b].scalar); }
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, by_scalar> m_heap;
};

key multiplied_out(const MultiexpData& term) {
  ge_p2 product;
  ge_scalarmult(&product, term.scalar.bytes, &term.point);
  key out;
  ge_tobytes(out.bytes, &product);
  return out;
}

// scalar >> 1 as a 256-bit integer.
key halved(const key& s) {
  key out;
  for (int i = 0; i < 32; ++i) out.bytes[i] = static_cast<unsigned char>((s.bytes[i] >> 1) | (i < 31 ? s.bytes[i + 1] << 7 : 0));
  return out;
}

// One pass of the loop: terms a (largest scalar) and b (next largest).
void reduce_pair(std::vector<MultiexpData>& data, scalar_heap& heap, std::size_t a, std::size_t b) {
  add_to(data[b].point, data[a].point);
  sc_sub(data[a].scalar.bytes, data[a].scalar.bytes, data[b].scalar.bytes);
  if (!scalar_is_zero(data[a].scalar)) heap.push(a);
  heap.push(b);
}

}  // namespace

key bos_coster_heap_conv(std::vector<MultiexpData> data) {
  if (data.size() < 2) fail("Not enough points");
  scalar_heap heap(data);
  // A zero scalar never shrinks, so a pair with one would repeat forever: such terms add
  // nothing to the sum and stay out of the heap.
  for (std::size_t i = 0; i < data.size(); ++i)
    if (!scalar_is_zero(data[i].scalar)) heap.push(i);
  if (heap.size() == 0) return identityKey;
  while (heap.size() > 1) {
    const std::size_t a = heap.pop();
    const std::size_t b = heap.pop();
    reduce_pair(data, heap, a, b);
  }
  return multiplied_out(data[heap.pop()]);
}

key bos_coster_heap_conv_robust(std::vector<MultiexpData> data) {
  if (data.empty()) fail("Not enough points");
  scalar_heap heap(data);
  for (std::size_t i = 0; i < data.size(); ++i)
    if (!scalar_is_zero(data[i].scalar) && !ge_p3_is_identity_vartime(&data[i].point)) heap.push(i);
  if (heap.size() == 0) return identityKey;
  while (heap.size() > 1) {
    const std::size_t a = heap.pop();
    const std::size_t b = heap.pop();
    // Halve a while b is below half of it; an odd a leaves its unit behind as a new
    // term 1*P_a, taken before the doubling.
    key half = halved(data[a].scalar);
    while (scalar_less(data[b].scalar, half)) {
      if (data[a].scalar.bytes[0] & 1) {
        const ge_p3 unit_point = data[a].point;  // copied: the vector may move
        data.emplace_back(identityKey, unit_point);
        heap.push(data.size() - 1);
      }
      data[a].scalar = half;
      double_run(data[a].point, 1);
      half = halved(data[a].scalar);
    }
    reduce_pair(data, heap, a, b);
  }
  return multiplied_out(data[heap.pop()]);
}

}  // namespace rct
