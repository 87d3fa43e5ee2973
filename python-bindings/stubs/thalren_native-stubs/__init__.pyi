# Type stubs of thalren_native, written by `make stubs` from the binding
# declarations (python-bindings/stubgen/). Do not edit by hand.
#
# Parameters read wider types than results return (any sequence but str,
# buffers for float vectors). `Any` marks JSON and YAML documents (any value,
# as json.loads) and values rendered through their own protocols.
import os
from collections.abc import Buffer, Mapping, Sequence
from typing import Any, ClassVar, final

__all__ = [
    "__version__",
    "Role",
    "ToolCall",
    "Usage",
    "Message",
    "StreamChunk",
    "echo_message",
    "echo_stream_chunk",
    "rolling_hash_blocks",
    "normalize_block",
    "find_duplicate_blocks",
    "cosine_similarity",
    "batch_cosine_similarity",
    "similarity_matrix",
    "top_k_similar",
    "batch_normalize_vectors",
    "batch_cosine_similarity_normalized",
    "top_k_similar_normalized",
    "EmbeddingIndex",
    "repair_json",
    "extract_json_objects",
    "compute_signature",
    "compute_batch_signatures",
    "signature_similarity",
    "StreamingFilter",
    "StreamingChunkResult",
    "strip_thinking_tokens",
    "contains_thinking_tokens",
    "find_thinking_tokens",
    "extract_thinking_content",
    "ThinkingDetector",
    "PatternAnalysis",
    "detect_circular_phrases",
    "count_circular_patterns",
    "find_circular_patterns",
    "TaskClassifier",
    "ClassificationResult",
    "TaskType",
    "classify_task",
    "has_action_keywords",
    "has_analysis_keywords",
    "has_generation_keywords",
    "has_negation",
    "find_all_keywords",
    "chunk_by_sentences",
    "chunk_by_chars",
    "chunk_by_paragraphs",
    "detect_doc_type",
    "count_tokens_approx",
    "ChunkInfoRust",
    "count_lines",
    "find_line_boundaries",
    "line_at_offset",
    "chunk_with_overlap",
    "SecretMatch",
    "scan_secrets",
    "has_secrets",
    "get_secret_types",
    "mask_secrets",
    "list_secret_patterns",
    "scan_secrets_summary",
    "PatternMatcher",
    "PatternMatch",
    "contains_any_pattern",
    "find_all_patterns",
    "count_pattern_matches",
    "get_matched_pattern_indices",
    "batch_contains_any",
    "weighted_pattern_score",
    "extract_file_path",
    "extract_code_blocks",
    "extract_shell_commands",
    "extract_tool_call",
    "batch_extract_file_paths",
    "sanitize_response",
    "is_garbage_content",
    "detect_leakage_patterns",
    "strip_markup",
    "validate_tool_name",
    "QuantizedEmbedding",
    "quantize_embedding",
    "batch_quantize_embeddings",
    "dequantize_embedding",
    "quantized_cosine_similarity",
    "batch_quantized_cosine_similarity",
    "matmul_vector",
    "batch_matmul_vector",
    "random_projection",
    "pairwise_distances",
    "knn_graph",
    "parse_yaml",
    "parse_yaml_with_env",
    "parse_yaml_file",
    "parse_yaml_file_with_env",
    "validate_yaml",
    "extract_workflow_names",
    "is_stdlib_module",
    "batch_is_stdlib_modules",
    "filter_stdlib_imports",
    "extract_identifiers",
    "extract_identifiers_with_positions",
    "coerce_string_type",
    "batch_coerce_string_types",
    "normalize_json_string",
    "batch_normalize_json_strings",
    "repair_quotes",
    "is_valid_json",
    "get_json_type",
    "pagerank",
    "weighted_pagerank",
    "betweenness_centrality",
    "connected_components",
    "detect_cycles",
    "BpeTokenizer",
    "count_tokens_fast",
    "count_tokens_fast_batch",
    "MessageSlot",
    "FitResult",
    "fit_context",
    "truncate_message",
    "batch_score_messages",
    "SessionStats",
    "scan_usage_file",
    "scan_usage_files",
]

__version__: str

@final
class Role:
    """Sender role for a chat message (mirrors ``thalren_protocol::Role``)."""
    System: ClassVar[Role]
    User: ClassVar[Role]
    Assistant: ClassVar[Role]
    Tool: ClassVar[Role]
    def __int__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def as_str(self) -> str:
        """Provider/API string representation (system | user | assistant | tool)."""
    def __copy__(self) -> Role: ...
    def __deepcopy__(self, memo: Any, /) -> Role: ...

@final
class ToolCall:
    """A tool invocation requested by the model (mirrors ``thalren_protocol::ToolCall``)."""
    def __new__(cls, id: str, name: str, arguments: str = ...) -> ToolCall: ...
    @property
    def id(self) -> str:
        """The tool call identifier."""
    @property
    def name(self) -> str:
        """The name of the tool to invoke."""
    @property
    def arguments(self) -> str:
        """The tool arguments as a JSON string."""
    def __copy__(self) -> ToolCall: ...
    def __deepcopy__(self, memo: Any, /) -> ToolCall: ...

@final
class Usage:
    """Token usage statistics (mirrors ``thalren_protocol::Usage``)."""
    def __new__(cls, prompt_tokens: int = 0, completion_tokens: int = 0, total_tokens: int = 0) -> Usage: ...
    @property
    def prompt_tokens(self) -> int:
        """Tokens in the prompt."""
    @property
    def completion_tokens(self) -> int:
        """Tokens in the completion."""
    @property
    def total_tokens(self) -> int:
        """Total tokens, as reported by the provider."""
    def __copy__(self) -> Usage: ...
    def __deepcopy__(self, memo: Any, /) -> Usage: ...

@final
class Message:
    """A chat message (mirrors ``thalren_protocol::Message``)."""
    def __new__(
        cls,
        role: Role,
        content: str | None = None,
        tool_calls: Sequence[ToolCall] | None = None,
        tool_call_id: str | None = None,
    ) -> Message: ...
    @property
    def role(self) -> Role:
        """The sender role."""
    @property
    def content(self) -> str | None:
        """The text content, or None."""
    @property
    def tool_calls(self) -> list[ToolCall] | None:
        """The tool calls (a new list of new objects), or None."""
    @property
    def tool_call_id(self) -> str | None:
        """The id of the tool call this message answers, or None."""
    def __copy__(self) -> Message: ...
    def __deepcopy__(self, memo: Any, /) -> Message: ...

@final
class StreamChunk:
    """A chunk from a streaming response (mirrors ``thalren_protocol::StreamChunk``)."""
    def __new__(
        cls,
        content: str | None = None,
        tool_calls: Sequence[ToolCall] | None = None,
        is_final: bool = False,
        usage: Usage | None = None,
    ) -> StreamChunk: ...
    @property
    def content(self) -> str | None:
        """The text content, or None."""
    @property
    def tool_calls(self) -> list[ToolCall] | None:
        """The tool calls (a new list of new objects), or None."""
    @property
    def is_final(self) -> bool:
        """Whether this is the last chunk of the response."""
    @property
    def usage(self) -> Usage | None:
        """Token usage (a new Usage object), or None."""
    def __copy__(self) -> StreamChunk: ...
    def __deepcopy__(self, memo: Any, /) -> StreamChunk: ...

def echo_message(msg: Message) -> Message:
    """Echo a Message back unchanged."""

def echo_stream_chunk(chunk: StreamChunk) -> StreamChunk:
    """Echo a StreamChunk back unchanged."""

def rolling_hash_blocks(content: str, min_block_length: int = 50) -> list[tuple[str, str, bool]]:
    """Split content into paragraph and fenced-code blocks and hash each one."""

def normalize_block(block: str) -> str:
    """Normalise a block for hashing: trim, collapse whitespace, lower-case ASCII letters and strip trailing punctuation (. , ; :)."""

def find_duplicate_blocks(content: str, min_block_length: int = 50) -> list[tuple[int, str]]:
    """Find blocks whose normalised text repeats an earlier block."""

def cosine_similarity(a: Sequence[float] | Buffer, b: Sequence[float] | Buffer) -> float:
    """Cosine similarity of two vectors of equal length, in 32-bit floats."""

def batch_cosine_similarity(
    query: Sequence[float] | Buffer,
    corpus: Sequence[Sequence[float] | Buffer] | Buffer,
) -> list[float]:
    """Cosine similarity of the query with every corpus vector, in corpus order."""

def similarity_matrix(
    queries: Sequence[Sequence[float] | Buffer] | Buffer,
    corpus: Sequence[Sequence[float] | Buffer] | Buffer,
    normalize: bool = True,
) -> list[list[float]]:
    """Cosine similarity of every query with every corpus vector: one row per query."""

def top_k_similar(
    query: Sequence[float] | Buffer,
    corpus: Sequence[Sequence[float] | Buffer] | Buffer,
    k: int = 10,
) -> list[tuple[int, float]]:
    """The k corpus vectors most similar to the query, as (index, score) pairs, best first."""

def batch_normalize_vectors(vectors: Sequence[Sequence[float] | Buffer] | Buffer) -> list[list[float]]:
    """L2-normalises every vector (vectors may differ in length)."""

def batch_cosine_similarity_normalized(
    query: Sequence[float] | Buffer,
    normalized_corpus: Sequence[Sequence[float] | Buffer] | Buffer,
) -> list[float]:
    """Similarity of the query with a corpus of unit vectors: one dot product per vector."""

def top_k_similar_normalized(
    query: Sequence[float] | Buffer,
    normalized_corpus: Sequence[Sequence[float] | Buffer] | Buffer,
    k: int = 10,
) -> list[tuple[int, float]]:
    """The k most similar vectors of a pre-normalised corpus, as (index, score) pairs, best first."""

@final
class EmbeddingIndex:
    """An in-memory index of labelled embeddings, normalised on insertion and stored in one contiguous buffer; queries return the most similar labels."""
    def __new__(
        cls,
        vectors: Sequence[Sequence[float] | Buffer] | Buffer,
        labels: Sequence[str],
    ) -> EmbeddingIndex: ...
    def add(self, vectors: Sequence[Sequence[float] | Buffer] | Buffer, labels: Sequence[str]) -> None:
        """Appends vectors with their labels."""
    def query(
        self,
        query: Sequence[float] | Buffer,
        k: int = 10,
        threshold: float = 0.0,
    ) -> list[tuple[str, float]]:
        """The k stored labels most similar to the query with a score of at least threshold, as (label, score) pairs, best first. A query of the wrong length gives []."""
    def similarities(self, query: Sequence[float] | Buffer) -> list[float]:
        """Similarity of the query with every stored vector, in insertion order."""
    def len(self) -> int:
        """Number of stored vectors."""
    def dim(self) -> int:
        """Dimension of the stored vectors (0 for an empty index)."""
    def __copy__(self) -> EmbeddingIndex: ...
    def __deepcopy__(self, memo: Any, /) -> EmbeddingIndex: ...

def repair_json(input: str) -> str:
    """Repair Python-style JSON: single-quoted strings become double-quoted and True, False and None outside strings become true, false and null."""

def extract_json_objects(text: str) -> list[tuple[int, int, str]]:
    """Find JSON objects and arrays embedded in text."""

def compute_signature(tool_name: str, arguments: dict[str, Any]) -> str:
    """Signature of a tool call: 16 hex digits identifying the tool name and its arguments, independent of the order in which the arguments were inserted."""

def compute_batch_signatures(tool_calls: Sequence[tuple[str, dict[str, Any]]]) -> list[str]:
    """compute_signature for each (tool_name, arguments) tuple, in order."""

def signature_similarity(sig1: str, sig2: str) -> float:
    """Fraction of positions at which two signatures agree (0.0 when their lengths differ)."""

@final
class StreamingFilter:
    """High-performance streaming content filter."""
    def __new__(
        cls,
        suppress_thinking: bool = False,
        max_thinking_content: int = 50000,
    ) -> StreamingFilter: ...
    def process_chunk(self, chunk: str) -> StreamingChunkResult:
        """Process a content chunk, detecting thinking state transitions."""
    def flush(self) -> StreamingChunkResult:
        """Flush the residual buffer at end-of-stream."""
    def reset(self) -> None:
        """Reset filter state for a new response."""
    def get_state(self) -> str:
        """Get current thinking state as string."""
    def should_abort(self) -> bool:
        """Check if streaming should be aborted."""
    def get_abort_reason(self) -> str | None:
        """Get abort reason if any."""
    def get_thinking_length(self) -> int:
        """Get total thinking content length processed."""
    def __copy__(self) -> StreamingFilter: ...
    def __deepcopy__(self, memo: Any, /) -> StreamingFilter: ...

@final
class StreamingChunkResult:
    """Result of processing a streaming chunk"""
    @property
    def content(self) -> str:
        """The text to pass on for this chunk."""
    @property
    def is_thinking(self) -> bool:
        """Whether the filter is inside a thinking block after this chunk."""
    @property
    def state_changed(self) -> bool:
        """Whether a thinking token was consumed in this chunk."""
    @property
    def entering_thinking(self) -> bool:
        """Whether a start token was consumed in this chunk."""
    @property
    def exiting_thinking(self) -> bool:
        """Whether an end token was consumed in this chunk."""
    def __copy__(self) -> StreamingChunkResult: ...
    def __deepcopy__(self, memo: Any, /) -> StreamingChunkResult: ...

def strip_thinking_tokens(content: str) -> str:
    """Strip all thinking tokens from content (batch processing)."""

def contains_thinking_tokens(content: str) -> bool:
    """Check if content contains any thinking tokens."""

def find_thinking_tokens(content: str) -> list[tuple[int, int, int]]:
    """Find all thinking token positions in content."""

def extract_thinking_content(content: str) -> tuple[str, str]:
    """Extract thinking content from a complete response."""

@final
class ThinkingDetector:
    """High-performance thinking pattern detector."""
    def __new__(
        cls,
        repetition_threshold: int = 3,
        similarity_threshold: float = 0.65,
        window_size: int = 10,
        stalling_threshold: int = 2,
    ) -> ThinkingDetector: ...
    def record_thinking(self, content: str) -> tuple[bool, str]:
        """Record a thinking block and detect loops."""
    def get_stats(self) -> dict[str, int | float]:
        """Get detection statistics."""
    def reset(self) -> None:
        """Reset detector state for new task."""
    def clear_stats(self) -> None:
        """Clear statistics but keep pattern history."""
    def __copy__(self) -> ThinkingDetector: ...
    def __deepcopy__(self, memo: Any, /) -> ThinkingDetector: ...

@final
class PatternAnalysis:
    """Detection result"""
    @property
    def is_loop(self) -> bool:
        """Whether a loop was detected."""
    @property
    def loop_type(self) -> str:
        """The kind of loop."""
    @property
    def similarity_score(self) -> float:
        """The best keyword similarity."""
    @property
    def matching_patterns(self) -> int:
        """How many earlier blocks matched."""
    @property
    def guidance(self) -> str:
        """The guidance text."""
    @property
    def category(self) -> str:
        """The block's category."""
    def __copy__(self) -> PatternAnalysis: ...
    def __deepcopy__(self, memo: Any, /) -> PatternAnalysis: ...

def detect_circular_phrases(text: str) -> bool:
    """Detect circular phrases using Aho-Corasick."""

def count_circular_patterns(text: str) -> int:
    """Count circular patterns in text."""

def find_circular_patterns(text: str) -> list[tuple[int, int, str]]:
    """Find all circular pattern matches."""

@final
class TaskClassifier:
    """Fast task classifier using Aho-Corasick multi-pattern matching."""
    def __new__(cls, position_weight: float = 0.1, negation_radius: int = 20) -> TaskClassifier: ...
    def classify(self, text: str) -> ClassificationResult:
        """Classify a task from user input text."""
    def __copy__(self) -> TaskClassifier: ...
    def __deepcopy__(self, memo: Any, /) -> TaskClassifier: ...

@final
class ClassificationResult:
    """Classification result with confidence and metadata"""
    @property
    def task_type(self) -> TaskType: ...
    @property
    def confidence(self) -> float: ...
    @property
    def is_action_task(self) -> bool: ...
    @property
    def is_analysis_task(self) -> bool: ...
    @property
    def is_generation_task(self) -> bool: ...
    @property
    def needs_execution(self) -> bool: ...
    @property
    def matched_count(self) -> int: ...
    @property
    def negated_count(self) -> int: ...
    @property
    def recommended_tool_budget(self) -> int: ...
    def to_legacy_dict(self) -> dict[str, bool | float | str]:
        """Convert to legacy dictionary format for backward compatibility."""
    def __copy__(self) -> ClassificationResult: ...
    def __deepcopy__(self, memo: Any, /) -> ClassificationResult: ...

@final
class TaskType:
    """Task type enumeration"""
    Action: ClassVar[TaskType]
    Analysis: ClassVar[TaskType]
    Generation: ClassVar[TaskType]
    Search: ClassVar[TaskType]
    Edit: ClassVar[TaskType]
    Default: ClassVar[TaskType]
    def __int__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> TaskType: ...
    def __deepcopy__(self, memo: Any, /) -> TaskType: ...

def classify_task(text: str) -> ClassificationResult:
    """Classify a task using default settings (convenience function)."""

def has_action_keywords(text: str) -> bool:
    """Check if text contains action keywords."""

def has_analysis_keywords(text: str) -> bool:
    """Check if text contains analysis keywords."""

def has_generation_keywords(text: str) -> bool:
    """Check if text contains generation keywords."""

def has_negation(text: str) -> bool:
    """Check if text contains negation patterns."""

def find_all_keywords(text: str) -> list[tuple[int, int, str, str]]:
    """Find all keyword matches in text (Python FFI version with owned strings)."""

def chunk_by_sentences(text: str, chunk_size: int = 1344, overlap: int = 128) -> list[str]:
    """Chunk text by sentences with configurable size and overlap"""

def chunk_by_chars(text: str, chunk_size: int = 1344, overlap: int = 128) -> list[str]:
    """Simple character-based chunking with overlap"""

def chunk_by_paragraphs(text: str, chunk_size: int = 1344, overlap: int = 128) -> list[str]:
    """Chunk text by paragraph boundaries"""

def detect_doc_type(source: str) -> str:
    """Detect document type from file extension"""

def count_tokens_approx(text: str) -> int:
    """Count approximate tokens (words + punctuation)"""

@final
class ChunkInfoRust:
    """Chunk information with line numbers and offsets."""
    def __new__(
        cls,
        text: str,
        start_line: int,
        end_line: int,
        start_offset: int,
        end_offset: int,
        overlap_prev: int,
        chunk_index: int,
    ) -> ChunkInfoRust: ...
    @property
    def text(self) -> str:
        """The chunk's characters (not trimmed)"""
    @property
    def start_line(self) -> int:
        """1-based line number of the first character"""
    @property
    def end_line(self) -> int:
        """1-based line number of the last character"""
    @property
    def start_offset(self) -> int:
        """Character offset of the first character"""
    @property
    def end_offset(self) -> int:
        """Character offset one past the last character"""
    @property
    def overlap_prev(self) -> int:
        """Characters shared with the previous chunk"""
    @property
    def chunk_index(self) -> int:
        """0-based position of the chunk in the result"""
    def __copy__(self) -> ChunkInfoRust: ...
    def __deepcopy__(self, memo: Any, /) -> ChunkInfoRust: ...

def count_lines(text: str) -> int:
    """Count lines in text (newline count + 1)."""

def find_line_boundaries(text: str) -> list[int]:
    """Find character offsets of all line starts."""

def line_at_offset(text: str, offset: int) -> int:
    """Get line number for a character offset."""

def chunk_with_overlap(text: str, chunk_size: int = 1344, overlap: int = 128) -> list[ChunkInfoRust]:
    """Chunk text with overlap, respecting line boundaries."""

@final
class SecretMatch:
    """A secret found in text by scan_secrets."""
    @property
    def secret_type(self) -> str:
        """The kind of secret (the detection row's name)."""
    @property
    def matched_text(self) -> str:
        """The exact text of the match."""
    @property
    def severity(self) -> str:
        """\"critical\", \"high\" or \"medium\"."""
    @property
    def start(self) -> int:
        """Byte offset of the match in the UTF-8 text."""
    @property
    def end(self) -> int:
        """Byte offset one past the end of the match."""
    @property
    def line_number(self) -> int:
        """1-based line on which the match begins."""
    def __copy__(self) -> SecretMatch: ...
    def __deepcopy__(self, memo: Any, /) -> SecretMatch: ...

def scan_secrets(text: str) -> list[SecretMatch]:
    """Scan text for secrets."""

def has_secrets(text: str) -> bool:
    """Return True if any detection pattern matches anywhere in text."""

def get_secret_types(text: str) -> list[str]:
    """Return the names of the detection patterns that match text, in table order, each once."""

def mask_secrets(text: str, mask_char: str = '*', visible_chars: int = 4) -> str:
    """Mask every secret found in text."""

def list_secret_patterns() -> list[str]:
    """Return the names of the detection patterns in table order."""

def scan_secrets_summary(text: str) -> dict[str, int | bool | dict[str, int]]:
    """Summarise the secrets in text."""

@final
class PatternMatcher:
    """Fast multi-pattern matcher using Aho-Corasick algorithm"""
    def __new__(cls, patterns: Sequence[str], case_insensitive: bool = True) -> PatternMatcher: ...
    @property
    def case_insensitive(self) -> bool:
        """Whether matching is case-insensitive"""
    def find_all(self, text: str) -> list[PatternMatch]:
        """Find all matches in text (Python FFI version with owned strings)"""
    def get_pattern(self, idx: int) -> str | None:
        """Get pattern at index"""
    def replace_all(self, text: str, replacement: str) -> str:
        """Replace all matches with a replacement string"""
    def contains_any(self, text: str) -> bool:
        """Check if text contains any pattern"""
    def count_matches(self, text: str) -> int:
        """Count total number of matches"""
    def pattern_count(self) -> int:
        """Get number of patterns"""
    def count_by_pattern(self, text: str) -> dict[int, int]:
        """Count matches per pattern"""
    def matched_patterns(self, text: str) -> list[int]:
        """Get unique pattern indices that matched"""
    def replace_all_with(self, text: str, replacements: Sequence[str]) -> str:
        """Replace matches with pattern-specific replacements"""
    def matched_pattern_strings(self, text: str) -> list[str]:
        """Get pattern strings that matched"""
    def __copy__(self) -> PatternMatcher: ...
    def __deepcopy__(self, memo: Any, /) -> PatternMatcher: ...

@final
class PatternMatch:
    """A pattern match with owned data, copied out for the Python boundary (FFI)."""
    @property
    def pattern_idx(self) -> int:
        """The pattern index that matched"""
    @property
    def matched_text(self) -> str:
        """The matched text (owned for Python FFI)"""
    @property
    def start(self) -> int:
        """Start position in text"""
    @property
    def end(self) -> int:
        """End position in text"""
    def __copy__(self) -> PatternMatch: ...
    def __deepcopy__(self, memo: Any, /) -> PatternMatch: ...

def contains_any_pattern(text: str, patterns: Sequence[str], case_insensitive: bool = True) -> bool:
    """Quick function to check if text contains any of the patterns"""

def find_all_patterns(
    text: str,
    patterns: Sequence[str],
    case_insensitive: bool = True,
) -> list[PatternMatch]:
    """Quick function to find all pattern matches in text (zero-copy internal)"""

def count_pattern_matches(text: str, patterns: Sequence[str], case_insensitive: bool = True) -> int:
    """Quick function to count pattern matches"""

def get_matched_pattern_indices(
    text: str,
    patterns: Sequence[str],
    case_insensitive: bool = True,
) -> list[int]:
    """Quick function to get indices of matched patterns"""

def batch_contains_any(
    texts: Sequence[str],
    patterns: Sequence[str],
    case_insensitive: bool = True,
) -> list[bool]:
    """Batch check multiple texts against the same patterns"""

def weighted_pattern_score(
    text: str,
    patterns: Sequence[str],
    weights: Sequence[float],
    case_insensitive: bool = True,
) -> float:
    """Calculate a weighted score for pattern matches"""

def extract_file_path(text: str) -> str | None:
    """Extract the first plausible file path (with an extension) from model output, or None."""

def extract_code_blocks(text: str) -> list[str]:
    """Extract the bodies of fenced code blocks; without any, the indented code blocks with their common indentation removed."""

def extract_shell_commands(text: str) -> list[str]:
    """Extract shell commands from shell code fences, 'run:'-style quotes and '$ ' prompt lines."""

def extract_tool_call(text: str, tool_name: str, current_file: str | None = None) -> dict[str, Any] | None:
    """Guess a call of the named tool (ls, shell, read or write) from prose."""

def batch_extract_file_paths(texts: Sequence[str]) -> list[str | None]:
    """extract_file_path for each text, in input order."""

def sanitize_response(text: str) -> str:
    """Clean model output before it is shown or fed back."""

def is_garbage_content(content: str) -> bool:
    """True when the content contains any tool-call or system-prompt garbage marker."""

def detect_leakage_patterns(text: str) -> list[tuple[int, int, str]]:
    """Find echoed system-prompt phrases."""

def strip_markup(text: str) -> str:
    """Replace every tag by a space and collapse whitespace runs to single spaces."""

def validate_tool_name(name: str) -> tuple[bool, str | None]:
    """Judge whether a tool name proposed by a model is plausible."""

@final
class QuantizedEmbedding:
    """An embedding stored as signed 8-bit integers with one scale factor."""
    def __new__(cls, data: Sequence[int], scale: float, zero_point: int) -> QuantizedEmbedding: ...
    @property
    def data(self) -> list[int]:
        """The quantized values, signed 8-bit integers."""
    @property
    def scale(self) -> float:
        """The size of one quantization step."""
    @property
    def zero_point(self) -> int:
        """The quantized value that stands for 0.0."""
    def dim(self) -> int:
        """Number of elements."""
    def dequantize(self) -> list[float]:
        """The elements as floats, each quantized value times the scale (the zero point is not applied)."""
    def dot(self, other: QuantizedEmbedding) -> float:
        """Dot product of the dequantized vectors, zero points applied, computed from integer sums."""
    def __copy__(self) -> QuantizedEmbedding: ...
    def __deepcopy__(self, memo: Any, /) -> QuantizedEmbedding: ...

def quantize_embedding(embedding: Sequence[float] | Buffer) -> QuantizedEmbedding:
    """Quantize a float vector symmetrically to 8 bits: the largest magnitude maps to 127."""

def batch_quantize_embeddings(
    embeddings: Sequence[Sequence[float] | Buffer] | Buffer,
) -> list[QuantizedEmbedding]:
    """Quantize every vector of a list; vectors may differ in length."""

def dequantize_embedding(quantized: QuantizedEmbedding) -> list[float]:
    """The elements of a QuantizedEmbedding as floats (quantized value times scale)."""

def quantized_cosine_similarity(a: QuantizedEmbedding, b: QuantizedEmbedding) -> float:
    """Cosine similarity of two quantized embeddings, computed on the 8-bit integers."""

def batch_quantized_cosine_similarity(
    query: QuantizedEmbedding,
    corpus: Sequence[QuantizedEmbedding],
) -> list[float]:
    """Cosine similarity of a quantized query with every quantized corpus vector; 0.0 where the lengths differ."""

def matmul_vector(
    matrix: Sequence[Sequence[float] | Buffer] | Buffer,
    vector: Sequence[float] | Buffer,
) -> list[float]:
    """Product of a matrix (a list of rows) and a vector: one float per row."""

def batch_matmul_vector(
    matrix: Sequence[Sequence[float] | Buffer] | Buffer,
    vectors: Sequence[Sequence[float] | Buffer] | Buffer,
) -> list[list[float]]:
    """Product of a matrix with each of several vectors: one list of floats per vector."""

def random_projection(
    embeddings: Sequence[Sequence[float] | Buffer] | Buffer,
    target_dim: int,
    seed: int = 42,
) -> list[list[float]]:
    """Project embeddings to target_dim dimensions with a random matrix drawn from the seed."""

def pairwise_distances(embeddings: Sequence[Sequence[float] | Buffer] | Buffer) -> list[float]:
    """Cosine distances of all pairs i < j, flattened in the order (0,1), (0,2), ..., (n-2,n-1)."""

def knn_graph(
    embeddings: Sequence[Sequence[float] | Buffer] | Buffer,
    k: int = 5,
) -> list[tuple[list[int], list[float]]]:
    """For each embedding, the indices and cosine distances of its k nearest other embeddings, nearest first."""

def parse_yaml(yaml_content: str) -> Any:
    """Parse YAML text into Python objects (dict, list or scalar; None for an empty document)."""

def parse_yaml_with_env(yaml_content: str) -> Any:
    """Substitute environment variables ($env.NAME, ${NAME}, ${NAME:-default}) into YAML text, then parse it."""

def parse_yaml_file(file_path: str | os.PathLike[str]) -> Any:
    """Read a UTF-8 YAML file and parse it."""

def parse_yaml_file_with_env(file_path: str | os.PathLike[str]) -> Any:
    """Read a UTF-8 YAML file, substitute environment variables into it, then parse it."""

def validate_yaml(yaml_content: str) -> bool:
    """Return True when the text is valid YAML."""

def extract_workflow_names(yaml_content: str) -> list[str]:
    """List the workflow names a YAML document defines."""

def is_stdlib_module(module_name: str) -> bool:
    """Check if a module name is a standard library module."""

def batch_is_stdlib_modules(module_names: Sequence[str]) -> list[bool]:
    """Check multiple module names for stdlib membership."""

def filter_stdlib_imports(imports: Sequence[str]) -> tuple[list[str], list[str]]:
    """Partition imports into stdlib and non-stdlib."""

def extract_identifiers(source: str) -> list[str]:
    """Extract all unique identifier references from source code."""

def extract_identifiers_with_positions(source: str) -> list[tuple[str, int, int]]:
    """Extract identifiers with their positions."""

def coerce_string_type(value: str) -> tuple[str, str, float]:
    """Classify a raw string value as null, bool, int, float, list, dict or string."""

def batch_coerce_string_types(values: Sequence[str]) -> list[tuple[str, str, float]]:
    """coerce_string_type for each value, in order."""

def normalize_json_string(value: str) -> tuple[str, bool]:
    """Normalise a JSON-ish argument string."""

def batch_normalize_json_strings(values: Sequence[str]) -> list[tuple[str, bool]]:
    """normalize_json_string for each value, in order."""

def repair_quotes(value: str) -> str:
    """Convert single-quoted strings to double-quoted ones, escaping double quotes inside them."""

def is_valid_json(value: str) -> bool:
    """Whether the text is one valid JSON value."""

def get_json_type(value: str) -> str | None:
    """The type of the parsed JSON value: \"null\", \"bool\", \"int\", \"float\", \"string\", \"list\" or \"dict\"; None when the text is not valid JSON."""

def pagerank(
    adjacency: Mapping[str, Sequence[str]],
    damping: float = 0.85,
    iterations: int = 100,
    tolerance: float = 1e-6,
) -> dict[str, float]:
    """PageRank of a directed graph given as a dict of adjacency lists."""

def weighted_pagerank(
    adjacency: Mapping[str, Mapping[str, float]],
    damping: float = 0.85,
    iterations: int = 100,
) -> dict[str, float]:
    """PageRank of a graph given as a dict of dicts of edge weights."""

def betweenness_centrality(
    adjacency: Mapping[str, Sequence[str]],
    normalized: bool = True,
) -> dict[str, float]:
    """Betweenness centrality of every key (Brandes' algorithm, unweighted, directed)."""

def connected_components(adjacency: Mapping[str, Sequence[str]]) -> list[list[str]]:
    """Weakly connected components over every name, key or neighbour."""

def detect_cycles(adjacency: Mapping[str, Sequence[str]]) -> list[list[str]]:
    """Cycles found by depth-first search, one per edge back into the current path."""

@final
class BpeTokenizer:
    """A BPE tokenizer that accepts pre-computed merge ranks."""
    def __new__(
        cls,
        name: str,
        ranks_data: Sequence[tuple[bytes | bytearray | Sequence[int], int]],
        special_tokens: Sequence[tuple[str, int]],
    ) -> BpeTokenizer: ...
    @property
    def name(self) -> str:
        """The tokenizer name."""
    def encode(self, text: str) -> list[int]:
        """Encode `text` into a vector of token ids."""
    def count_tokens(self, text: str) -> int:
        """Count tokens in `text` using the full BPE algorithm."""
    def count_tokens_batch(self, texts: Sequence[str]) -> list[int]:
        """Count tokens for a batch of texts in parallel."""
    def __copy__(self) -> BpeTokenizer: ...
    def __deepcopy__(self, memo: Any, /) -> BpeTokenizer: ...

def count_tokens_fast(text: str) -> int:
    """Fast approximate token count (~90% accuracy)."""

def count_tokens_fast_batch(texts: Sequence[str]) -> list[int]:
    """Count tokens for a batch of texts using the fast heuristic."""

@final
class MessageSlot:
    """A single message slot with metadata used by the fitting algorithm."""
    def __new__(
        cls,
        index: int,
        token_count: int,
        priority: int,
        role: str,
        recency: float,
    ) -> MessageSlot: ...
    @property
    def index(self) -> int:
        """Original index in the conversation"""
    @property
    def token_count(self) -> int:
        """Number of tokens in this message"""
    @property
    def priority(self) -> int:
        """Priority level (0 = lowest, 255 = highest)"""
    @property
    def role(self) -> str:
        """Message role (e.g. \"system\", \"user\", \"assistant\")"""
    @property
    def recency(self) -> float:
        """Recency score (0.0 = oldest, 1.0 = newest)"""
    def __copy__(self) -> MessageSlot: ...
    def __deepcopy__(self, memo: Any, /) -> MessageSlot: ...

@final
class FitResult:
    """Result of a context-fitting operation."""
    @property
    def kept_indices(self) -> list[int]:
        """Indices of messages that were kept, in original order"""
    @property
    def total_tokens(self) -> int:
        """Total token count of kept messages"""
    @property
    def dropped_count(self) -> int:
        """Number of messages that were dropped"""
    @property
    def freed_tokens(self) -> int:
        """Number of tokens freed by dropping messages"""
    def __copy__(self) -> FitResult: ...
    def __deepcopy__(self, memo: Any, /) -> FitResult: ...

def fit_context(
    messages: Sequence[MessageSlot],
    budget: int,
    strategy: str = "smart",
    preserve_system: bool = True,
) -> FitResult:
    """Fit a list of messages into a token budget using the given strategy."""

def truncate_message(content: str, max_tokens: int, preserve_lines: int = 5) -> str:
    """Truncate a message to fit within a token budget while preserving context."""

def batch_score_messages(priorities: Sequence[int], timestamps: Sequence[float]) -> list[tuple[int, float]]:
    """Score messages by priority (40%) and recency (60%), return sorted indices."""

@final
class SessionStats:
    """Per-session aggregated statistics from usage.jsonl scanning."""
    @property
    def session_id(self) -> str: ...
    @property
    def tool_calls(self) -> int: ...
    @property
    def tool_failures(self) -> int: ...
    @property
    def task_type(self) -> str: ...
    @property
    def tokens(self) -> int:
        """Always 0: no field of the usage records feeds it."""
    @property
    def completion_score(self) -> float: ...
    def __copy__(self) -> SessionStats: ...
    def __deepcopy__(self, memo: Any, /) -> SessionStats: ...

def scan_usage_file(file_path: str | os.PathLike[str]) -> list[SessionStats]:
    """Scan a single JSONL file (plain or gzip) and aggregate per-session stats."""

def scan_usage_files(file_paths: Sequence[str | os.PathLike[str]]) -> list[SessionStats]:
    """Scan multiple JSONL files and merge results."""
