// Cosine similarity functions and EmbeddingIndex.
//
// Vectors and lists of vectors convert through the layer's float-rows reader
// (bind/rows.hpp): lists, tuples and numeric buffers straight into one flat
// buffer.

#include "vectors/embedding_index.hpp"
#include "vectors/similarity.hpp"

#include "families.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim = thalren::similarity;

// EmbeddingIndex is registered with the binding layer before any declaration below names it: the
// Class declaration inside similarity_family, and index_query's index parameter.
BIND_CLASS(sim::EmbeddingIndex);

// (index, score)
template <>
struct bind::TupleOf<sim::ScoredIndex> : bind::Members<&sim::ScoredIndex::index, &sim::ScoredIndex::score> {};

namespace {

using sim::FloatRows;

// Normalised in place and handed back.
FloatRows batch_normalize_vectors(FloatRows&& vectors) {
  // The rows arrive as an rvalue, so the converted buffer is normalised where it is and then moved
  // back out as the result; the vector data is not copied a second time.
  sim::batch_normalize_vectors_impl(vectors);
  return std::move(vectors);
}

// (label, score) pairs. Labels are viewed in place: the index stays borrowed
// until the result list has been built.
std::vector<std::pair<std::string_view, float>> index_query(const sim::EmbeddingIndex& index,
                                                            std::span<const float> query, std::uint64_t k,
                                                            float threshold) {
  // Hits come back in the order EmbeddingIndex::query returns them, and that order is kept. Each
  // hit's numeric index is mapped to its label through index.label. The reserve matches the hit
  // count, so the loop allocates only once.
  const std::vector<sim::ScoredIndex> hits = index.query(query, k, threshold);
  std::vector<std::pair<std::string_view, float>> out;
  out.reserve(hits.size());
  for (const sim::ScoredIndex& h : hits) out.emplace_back(index.label(static_cast<std::size_t>(h.index)), h.score);
  return out;
}

// Rows of floats made band by band, each as soon as the pool has computed it,
// while the pool goes on with the bands after it. The interpreter lock is held
// only while rows are made.
bind::Ref similarity_matrix(const FloatRows& queries, const FloatRows& corpus, bool normalize) {
  // The list is empty whenever either input is empty. For example, 3 queries against an empty
  // corpus give [] and not [[], [], []], because PyList_New(0) leaves no rows to fill.
  const std::size_t rows = queries.empty() || corpus.empty() ? 0 : queries.rows();
  const std::size_t cols = corpus.rows();
  // PyList_New makes a list of `rows` empty slots. PyList_SET_ITEM in the callback fills them by
  // position, so each row lands at its own index whatever order the bands arrive in.
  bind::Ref matrix = bind::check_ref(PyList_New(static_cast<Py_ssize_t>(rows)));
  // The raw list pointer is taken here, while the lock is still held, so that the callback can use
  // it.
  PyObject* const items = matrix.get();
  {
    // The lock stays released for the whole computation. Each callback takes it back through Held
    // only while it builds Python rows, and gives it up again when Held goes out of scope.
    bind::GilReleased released;
    sim::similarity_matrix_impl(queries, corpus, normalize, [&](std::size_t first_row, std::span<const float> cells) {
      const bind::GilReleased::Held held(released);
      // `cells` holds whole rows of `cols` floats, one after another. For example, with cols = 4
      // and 12 cells, r runs over 0, 1 and 2. That gives subspans [0,4), [4,8) and [8,12) for rows
      // first_row to first_row+2. PyList_SET_ITEM takes over the reference, which is why the new
      // row is released from its owner.
      for (std::size_t r = 0; r * cols < cells.size(); ++r) {
        PyList_SET_ITEM(items, static_cast<Py_ssize_t>(first_row + r),
                        bind::to_python(cells.subspan(r * cols, cols)).release());
      }
    });
  }
  // The lock is held again here, since `released` went out of scope when the block above ended.
  return matrix;
}

}  // namespace

// The declaration table is a function-local static. It is built on the first call, with the
// thread-safe initialisation C++ gives such statics, and every later call returns the same object.
const bind::Family& similarity_family() {
  static const bind::Family family{
      bind::def<"cosine_similarity(a, b)", &sim::cosine_similarity, bind::long_call>(
          "Cosine similarity of two vectors of equal length, in 32-bit floats.\n\n"
          "Raises ValueError if the lengths differ; two empty vectors give 0.0."),
      bind::def<"batch_cosine_similarity(query, corpus)", &sim::batch_cosine_similarity_impl, bind::release_gil>(
          "Cosine similarity of the query with every corpus vector, in corpus order.\n\n"
          "Releases the GIL while computing; large corpora are processed in parallel."),
      bind::def<"similarity_matrix(queries, corpus, normalize=True)", &similarity_matrix,
                bind::returns<"list[list[float]]">>(
          "Cosine similarity of every query with every corpus vector: one row per query.\n\n"
          "Releases the GIL and computes in parallel."),
      bind::def<"top_k_similar(query, corpus, k=10)", &sim::top_k_similar, bind::long_call>(
          "The k corpus vectors most similar to the query, as (index, score) pairs, best first."),
      bind::def<"batch_normalize_vectors(vectors)", &batch_normalize_vectors, bind::release_gil>(
          "L2-normalises every vector (vectors may differ in length).\n\n"
          "Releases the GIL while computing."),
      bind::def<"batch_cosine_similarity_normalized(query, normalized_corpus)",
                &sim::batch_cosine_similarity_normalized_impl, bind::release_gil>(
          "Similarity of the query with a corpus of unit vectors: one dot product per vector.\n\n"
          "The corpus is used as given; releases the GIL while computing."),
      bind::def<"top_k_similar_normalized(query, normalized_corpus, k=10)", &sim::top_k_similar_normalized, bind::long_call>(
          "The k most similar vectors of a pre-normalised corpus, as (index, score) pairs, best first."),
      bind::Class<sim::EmbeddingIndex>(
          "EmbeddingIndex",
          "An in-memory index of labelled embeddings, normalised on insertion and stored in one\n"
          "contiguous buffer; queries return the most similar labels.")
          .init<"EmbeddingIndex(vectors, labels)", FloatRows, std::vector<std::string>>()
          .method<"add($self, vectors, labels)", &sim::EmbeddingIndex::add>("Appends vectors with their labels.")
          .method<"query($self, query, k=10, threshold=0.0)", &index_query, bind::interruptible>(
              "The k stored labels most similar to the query with a score of at least threshold,\n"
              "as (label, score) pairs, best first. A query of the wrong length gives [].")
          .method<"similarities($self, query)", &sim::EmbeddingIndex::similarities, bind::interruptible>(
              "Similarity of the query with every stored vector, in insertion order.")
          .method<"len($self)", &sim::EmbeddingIndex::len>("Number of stored vectors.")
          .method<"dim($self)", &sim::EmbeddingIndex::dim>("Dimension of the stored vectors (0 for an empty index).")
          .pickle<&sim::EmbeddingIndex::save_state, &sim::EmbeddingIndex::restore_state, &sim::EmbeddingIndex::rows>(),
  };
  return family;
}
