// The pair claim at the broker: the six digits of the typed code, the claim
// request, the stored answer and the cloud token. The Connect command (in the
// window's code) runs it on the UI thread and shows what it came to.
#pragma once
#include <cstddef>

enum ClaimOutcome {
  CLAIM_ACCEPTED,     // the claim fields of WizardState and the cloud token are stored
  CLAIM_NEEDS_CODE,   // the typed text does not hold six digits
  CLAIM_NO_ANSWER,    // no request could be made, or the broker did not answer
  CLAIM_REFUSED,      // the broker refused; the reason is in `refusal`
};

constexpr size_t CLAIM_REFUSAL_CAPACITY = 300;

// Claims the pair whose code is typed in `field` (UTF-16, zero-terminated).
// On CLAIM_REFUSED `refusal` holds the broker's reason, or the default text
// when it gave none, cut at 298 units; otherwise it is left as it is.
ClaimOutcome claim_at_broker(const wchar_t* field, wchar_t refusal[CLAIM_REFUSAL_CAPACITY]);

constexpr wchar_t CLAIM_TITLE[] = L"Talvo New PC Lumbro";
constexpr wchar_t CLAIM_CONNECTION_TITLE[] = L"Connection Error";
constexpr wchar_t CLAIM_NEED_DIGITS[] = L"Please enter the 6-digit pairing code shown on your Old PC (e.g. 482-915).";
constexpr wchar_t CLAIM_NO_BROKER[] = L"Unable to reach Talvo server. Please check your internet connection.";
constexpr const char CLAIM_REFUSED_DEFAULT[] = "Invalid or expired 6-digit pairing code.";
