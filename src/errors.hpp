// The program's error values and their texts: file errors (IoError), window
// errors (WindowError), and a message loop ended by a handler's error
// (MessageError). Text operations never fail.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace dropsum {

enum class ErrorKind { Other, InvalidInput, BrokenPipe, Interrupted };

class IoError {
 public:
  [[nodiscard]] static IoError from_os_code(std::int32_t code);
  // message must outlive every copy (a literal).
  [[nodiscard]] static IoError static_message(ErrorKind kind, const char* message);
  [[nodiscard]] static IoError custom_message(ErrorKind kind, std::string message);
  [[nodiscard]] static IoError not_a_file();
  [[nodiscard]] static IoError path_contains_nul();
  // A base folder that a relative path cannot start from: ERROR_BAD_PATHNAME
  // on Windows, a text of the program's own elsewhere (errors_*.cpp).
  [[nodiscard]] static IoError unresolvable_base_folder();

  // For an OS error the kind is derived from the code (os_error_kind).
  [[nodiscard]] ErrorKind kind() const;
  [[nodiscard]] std::optional<std::int32_t> os_code() const;
  [[nodiscard]] std::string text() const;

 private:
  struct StaticMessage {
    ErrorKind kind;
    const char* message;
  };
  struct CustomMessage {
    ErrorKind kind;
    std::string message;
  };
  using Form = std::variant<std::int32_t, StaticMessage, CustomMessage>;
  explicit IoError(Form form) : form_(std::move(form)) {}
  Form form_;
};

struct WindowError {
  std::uint32_t code = 0;
  [[nodiscard]] std::string text() const;
};

class OwnedError;

template <class T>
inline constexpr bool is_expected_v = false;
template <class T, class E>
inline constexpr bool is_expected_v<std::expected<T, E>> = true;

// An error value: a type with a text() operation. Never an expected or an
// OwnedError itself, so that asking whether an OwnedError can be made from
// one of those (as std::expected's own constraints do) says no instead of
// depending on itself.
template <class E>
concept ErrorValue = !std::same_as<std::remove_cvref_t<E>, OwnedError> && !is_expected_v<std::remove_cvref_t<E>> &&
                     requires(const E& error) {
                       { error.text() } -> std::convertible_to<std::string>;
                     };

// An owned, type-erased error value.
class OwnedError {
 public:
  template <ErrorValue E>
  explicit OwnedError(E error) : model_(std::make_unique<Model<E>>(std::move(error))) {}

  [[nodiscard]] std::string text() const { return model_->text(); }

  // The error object if it is an E, else null.
  template <class E>
  [[nodiscard]] const E* target() const {
    auto* model = dynamic_cast<const Model<E>*>(model_.get());
    return model ? &model->error : nullptr;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    [[nodiscard]] virtual std::string text() const = 0;
  };
  template <class E>
  struct Model final : Concept {
    explicit Model(E e) : error(std::move(e)) {}
    [[nodiscard]] std::string text() const override { return error.text(); }
    E error;
  };
  std::unique_ptr<Concept> model_;
};

// The window message during whose handling an error arose.
struct WindowMessage {
  std::uint32_t number = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

class MessageError {
 public:
  MessageError(OwnedError error, WindowMessage message)
      : error_(std::move(error)), message_(message) {}

  [[nodiscard]] const OwnedError& source() const { return error_; }
  [[nodiscard]] const WindowMessage& message() const { return message_; }
  [[nodiscard]] std::string text() const;

 private:
  OwnedError error_;
  WindowMessage message_;
};

// Platform parts (errors_win32.cpp / errors_posix.cpp).
[[nodiscard]] ErrorKind os_error_kind(std::int32_t code);
// Untrimmed-by-caller lookups; each applies its own rules and fallbacks.
[[nodiscard]] std::string file_error_lookup(std::int32_t code);
[[nodiscard]] std::string window_error_lookup(std::uint32_t code);

// Pieces both platforms' lookups share, so their texts cannot drift apart.

// ERROR_MR_MID_NOT_FOUND: the system has no text for the code.
inline constexpr std::uint32_t MESSAGE_NOT_FOUND_ERROR = 317;

// The file lookup's trim: trailing space, tab, LF, FF and CR only; a
// vertical tab or anything else stops it.
[[nodiscard]] std::string_view trim_file_text_end(std::string_view text);
// The window text's trim: every trailing Unicode white-space code point.
[[nodiscard]] std::string_view trim_unicode_space_end(std::string_view text);

// The file lookup's result for the units the system returned: strict
// conversion and trim, or the invalid-UTF-16 fallback.
[[nodiscard]] std::string file_text_from_units(std::int32_t code, std::u16string_view units);
// The file lookup's fallback when the system call itself failed.
[[nodiscard]] std::string file_lookup_failure_text(std::int32_t code, std::int32_t lookup_error);
// The window lookup's fallback when the system call itself failed.
[[nodiscard]] std::string window_lookup_failure_text(std::uint32_t code, std::uint32_t lookup_error);

}  // namespace dropsum
