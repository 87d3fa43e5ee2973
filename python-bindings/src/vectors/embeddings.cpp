// QuantizedEmbedding and the quantisation functions, matrix-vector products,
// random projection, pairwise distances and kNN graphs.
//
// Vectors and lists of vectors convert through the layer's float-rows reader
// (bind/rows.hpp); results are built directly from the flat native buffers.

#include "vectors/embeddings.hpp"

#include "families.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace emb = thalren::embeddings;
using emb::QuantizedEmbedding;

BIND_CLASS(emb::QuantizedEmbedding);

// A neighbour graph: one (indices, distances) tuple per embedding.
template <>
struct bind::Caster<emb::KnnGraph> {
  static constexpr auto name = type_name("list[tuple[list[int], list[float]]]");
  static PyObject* cast(const emb::KnnGraph& g) {
    Ref list = check_ref(PyList_New(static_cast<Py_ssize_t>(g.n)));
    for (std::size_t i = 0; i < g.n; ++i) {
      Ref indices = to_python(std::span<const std::uint64_t>(g.indices.data() + i * g.m, g.m));
      Ref distances = to_python(std::span<const float>(g.distances.data() + i * g.m, g.m));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), check(PyTuple_Pack(2, indices.get(), distances.get())));
    }
    return list.release();
  }
};

namespace {

std::uint64_t quantized_dim(const QuantizedEmbedding& q) { return q.data.size(); }

// The corpus objects are read in place (borrowed for the call).
std::vector<float> batch_quantized_cosine_similarity(const QuantizedEmbedding& query,
                                                     const std::vector<const QuantizedEmbedding*>& corpus) {
  std::vector<std::span<const std::int8_t>> rows;
  rows.reserve(corpus.size());
  for (const QuantizedEmbedding* q : corpus) rows.emplace_back(q->data);
  return emb::batch_quantized_cosine_similarity(query.data, rows);
}

// The floats are made band by band, each as soon as the pool has computed it,
// while the pool goes on with the bands after it. The interpreter lock is held
// only while floats are made.
bind::Ref pairwise_distances(emb::FloatRows&& embeddings) {
  const std::size_t n = embeddings.rows();
  bind::Ref list;  // made with the first run: after the rows and the result's size are checked
  Py_ssize_t at = 0;
  {
    bind::GilReleased released;
    emb::pairwise_distances(std::move(embeddings), [&](std::span<const float> run) {
      const bind::GilReleased::Held held(released);
      if (!list) list = bind::check_ref(PyList_New(static_cast<Py_ssize_t>(n * (n - 1) / 2)));
      for (const float d : run) PyList_SET_ITEM(list.get(), at++, bind::check(PyFloat_FromDouble(d)));
    });
  }
  return list ? std::move(list) : bind::check_ref(PyList_New(0));
}

}  // namespace

const bind::Family& embeddings_family() {
  static const bind::Family family{
      bind::Class<QuantizedEmbedding>(
          "QuantizedEmbedding",
          "An embedding stored as signed 8-bit integers with one scale factor.\n\n"
          "Stores scale factor for dequantization: value = quantized * scale")
          .init<"QuantizedEmbedding(data, scale, zero_point)", std::vector<std::int8_t>, float, std::int8_t>()
          .method<"dim($self)", &quantized_dim>("Number of elements.")
          .method<"dequantize($self)", &emb::dequantize>(
              "The elements as floats, each quantized value times the scale (the zero point is not applied).")
          .method<"dot($self, other)", &emb::quantized_dot>(
              "Dot product of the dequantized vectors, zero points applied, computed from integer sums.")
          .property<"data", &QuantizedEmbedding::data>("The quantized values, signed 8-bit integers.")
          .property<"scale", &QuantizedEmbedding::scale>("The size of one quantization step.")
          .property<"zero_point", &QuantizedEmbedding::zero_point>("The quantized value that stands for 0.0.")
          .pickle<&emb::save_quantized_embedding, &emb::restore_quantized_embedding>(),
      bind::def<"quantize_embedding(embedding)", &emb::quantize_embedding_slice, bind::long_call>(
          "Quantize a float vector symmetrically to 8 bits: the largest magnitude maps to 127."),
      bind::def<"batch_quantize_embeddings(embeddings)", &emb::batch_quantize_embeddings, bind::long_call>(
          "Quantize every vector of a list; vectors may differ in length."),
      bind::def<"dequantize_embedding(quantized)", &emb::dequantize, bind::long_call>(
          "The elements of a QuantizedEmbedding as floats (quantized value times scale)."),
      bind::def<"quantized_cosine_similarity(a, b)", &emb::quantized_cosine_similarity, bind::long_call>(
          "Cosine similarity of two quantized embeddings, computed on the 8-bit integers."),
      bind::def<"batch_quantized_cosine_similarity(query, corpus)", &batch_quantized_cosine_similarity>(
          "Cosine similarity of a quantized query with every quantized corpus vector; 0.0 where the lengths "
          "differ."),
      bind::def<"matmul_vector(matrix, vector)", &emb::matmul_vector, bind::long_call>(
          "Product of a matrix (a list of rows) and a vector: one float per row."),
      bind::def<"batch_matmul_vector(matrix, vectors)", &emb::batch_matmul_vector, bind::long_call>(
          "Product of a matrix with each of several vectors: one list of floats per vector."),
      bind::def<"random_projection(embeddings, target_dim, seed=42)", &emb::random_projection, bind::long_call>(
          "Project embeddings to target_dim dimensions with a random matrix drawn from the seed."),
      bind::def<"pairwise_distances(embeddings)", &pairwise_distances, bind::returns<"list[float]">>(
          "Cosine distances of all pairs i < j, flattened in the order (0,1), (0,2), ..., (n-2,n-1)."),
      bind::def<"knn_graph(embeddings, k=5)", &emb::knn_graph, bind::long_call>(
          "For each embedding, the indices and cosine distances of its k nearest other embeddings, nearest "
          "first."),
  };
  return family;
}
