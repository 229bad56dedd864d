#pragma once

// A zlib stream (deflate with zlib's header and Adler-32) over PNG-filtered
// rows, written piece by piece. Matches are looked for at the last place
// the next four bytes were seen (a hash over the last 32 KiB) and one row
// above (where the rows of screen pictures repeat); the longer is taken, the
// nearer on a tie (greedy). The last byte of every match goes into the hash,
// so runs go on at a distance of one byte. Blocks use Huffman codes of their own (dynamic blocks), closed
// every 16 K symbols so they follow the picture's content.
//
// Any input gives a valid stream: every code is complete and at most 15
// bits long (7 for the code-length code), distances stay inside the window
// and the data already written, lengths between 3 and 258.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zor::image {

class RowDeflater {
 public:
  // `row_stride`: the bytes of one filtered row with its filter byte.
  explicit RowDeflater(std::size_t row_stride);
  ~RowDeflater();
  RowDeflater(const RowDeflater&) = delete;
  RowDeflater& operator=(const RowDeflater&) = delete;

  // Compresses `size` more bytes, appending the stream's bytes to `out`;
  // `last` ends the stream (no feed after it).
  void feed(const std::uint8_t* data, std::size_t size, bool last, std::vector<std::uint8_t>& out);
  // The same without a copy: write the bytes at `input(size)`, then `commit(size, ...)`.
  std::uint8_t* input(std::size_t size);
  void commit(std::size_t size, bool last, std::vector<std::uint8_t>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The code lengths a block uses: at most `limit` bits, a complete code over
// the symbols of non-zero frequency (at least two; at most 286 symbols).
void huffman_code_lengths(std::span<const std::uint32_t> freq, int limit, std::span<std::uint8_t> lengths);

}  // namespace zor::image
