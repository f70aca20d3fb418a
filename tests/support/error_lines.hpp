// The error lines the program prints for the failures the end-to-end tests provoke, byte for byte.
#pragma once

#include <string_view>

namespace vandrel::testing {

// Holds the expected text in two shapes: "Os" lines carry a Linux errno number and its system
// message, "Custom" lines a kind and a message of the program's own. Each constant ends in its
// newline, so a test can compare it with the whole of standard error.
inline constexpr std::string_view NOT_FOUND =
    "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n";
inline constexpr std::string_view IO_ERROR =
    "Error: Os { code: 5, kind: Other, message: \"Input/output error\" }\n";
// EBADF, which a write to descriptor 1 gives when RunOptions::close_stdout had it closed at the
// start.
inline constexpr std::string_view BAD_DESCRIPTOR =
    "Error: Os { code: 9, kind: Other, message: \"Bad file descriptor\" }\n";
inline constexpr std::string_view OUT_OF_MEMORY =
    "Error: Os { code: 12, kind: Other, message: \"Cannot allocate memory\" }\n";
inline constexpr std::string_view DENIED =
    "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n";
inline constexpr std::string_view IS_A_DIRECTORY =
    "Error: Os { code: 21, kind: Other, message: \"Is a directory\" }\n";
// EFBIG. At the limit set by `ulimit -f` the kernel also sends SIGXFSZ, which ends a process by
// default, so there this line can appear only if the signal does not kill the program first.
inline constexpr std::string_view TOO_LARGE =
    "Error: Os { code: 27, kind: Other, message: \"File too large\" }\n";
inline constexpr std::string_view NO_SPACE =
    "Error: Os { code: 28, kind: Other, message: \"No space left on device\" }\n";
inline constexpr std::string_view CUT =
    "Error: Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }\n";
// The compiler joins adjacent literals with nothing between them; the space before the closing
// quote keeps "cut" and "short" apart.
inline constexpr std::string_view NO_FILL_BLOCK =
    "Error: Custom { kind: InvalidData, error: \"no fill block at the end: the ciphertext is cut "
    "short or was made with another key\" }\n";
inline constexpr std::string_view NOT_A_CIPHERTEXT =
    "Error: Custom { kind: InvalidData, error: \"not a ciphertext of this key: a record that "
    "encrypt never writes; OUTPUT is left as it was\" }\n";
inline constexpr std::string_view REFUSED_AS_INPUT =
    "Error: Custom { kind: InvalidInput, error: \"OUTPUT and INPUT are the same file; refusing to "
    "overwrite the input\" }\n";
inline constexpr std::string_view REFUSED_AS_KEY =
    "Error: Custom { kind: InvalidInput, error: \"OUTPUT and KEY are the same file; refusing to "
    "overwrite the key\" }\n";
inline constexpr std::string_view INPUT_CHANGED =
    "Error: Custom { kind: Other, error: \"INPUT changed while it was read; OUTPUT is left as it "
    "was\" }\n";

}  // namespace vandrel::testing
