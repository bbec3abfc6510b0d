#pragma once
// The page the browser shows when it comes back to the loopback listener,
// in the user's language: "signed in" for a redirect that carries the
// run's state and a code, "sign-in failed" for anything else.
#include <string>
#include <string_view>

namespace briva::account {

inline constexpr std::string_view kSignedInHeading = "Вход выполнен";
inline constexpr std::string_view kSignedInReturn = "Можно закрыть эту вкладку и вернуться в приложение Brivaneth.";
inline constexpr std::string_view kSignInFailedHeading = "Вход не выполнен";
inline constexpr std::string_view kSignInFailedReturn = "Вернитесь в приложение Brivaneth и попробуйте войти ещё раз.";

enum class LoginPageKind { SignedIn, Failed };

// The page with its language attribute set to the catalogue locale of
// `locale` and its texts translated and HTML-escaped.
std::string render_login_result_page(std::string_view locale, LoginPageKind kind);

// Which page a request for `target` (the request line's target) gets:
// SignedIn only for "/callback" whose query has the expected state, a code
// and no error.
LoginPageKind login_page_for_request(std::string_view target, std::string_view expected_state);

}  // namespace briva::account
