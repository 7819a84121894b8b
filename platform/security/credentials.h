// The credential prompt (the owner window that asks and tells) and the user-name parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Buffer sizes of the credential prompt, in characters with the terminating zero.
constexpr std::size_t kCredUiMaxUserNameLength = 513;
constexpr std::size_t kCredUiMaxDomainTargetLength = 337;
constexpr std::size_t kCredUiMaxPasswordLength = 256;

// Flags of the credential prompt, numbered as Windows numbers them.
constexpr std::uint32_t kCredUiFlagsDoNotPersist = 0x2;
constexpr std::uint32_t kCredUiFlagsRequestAdministrator = 0x4;
constexpr std::uint32_t kCredUiFlagsValidateUsername = 0x400;

// Message-box types, numbered as Windows numbers them.
constexpr std::uint32_t kMessageBoxOk = 0x00;
constexpr std::uint32_t kMessageBoxIconError = 0x10;
constexpr std::uint32_t kMessageBoxIconWarning = 0x30;
constexpr int kMessageBoxIdOk = 1;

struct CredUiInfo {
    std::string messageText;
    std::string captionText;
};

// A program's hidden top-level window: the parent of its message boxes and of the credential
// prompt. A console owner tells on standard error and asks on the terminal; a dialog owner
// shows windows.
class OwnerWindow {
public:
    virtual ~OwnerWindow() = default;
    // MessageBox: shows the text with the caption and the icon of the type; returns the button
    // pressed (1, OK).
    virtual int MessageBox(const std::string& text, const std::string& caption,
                           std::uint32_t type) = 0;
    // See CredUIPromptForCredentials.
    virtual std::uint32_t PromptForCredentials(const CredUiInfo& info, std::wstring_view targetName,
                                               std::uint32_t authError, wchar_t* userName,
                                               std::size_t userNameChars, wchar_t* password,
                                               std::size_t passwordChars, std::uint32_t flags) = 0;
};

// CredUIPromptForCredentials: asks for a user name (pre-filled with what the buffer holds)
// and a password, with the message and caption; a nonzero authError is shown as the reason
// for asking again. With kCredUiFlagsValidateUsername only a name of the forms user,
// domain\user and user@domain is taken. 0 with both buffers filled, 1223 when the user
// cancelled or there is nobody to ask (no owner, no display, no terminal), 87 for buffers too
// small for the prompt's limits.
std::uint32_t CredUIPromptForCredentials(OwnerWindow* parent, const CredUiInfo& info,
                                         std::wstring_view targetName, std::uint32_t authError,
                                         wchar_t* userName, std::size_t userNameChars,
                                         wchar_t* password, std::size_t passwordChars,
                                         std::uint32_t flags);

// CredUIParseUserName: "domain\user" and "user@domain" into user and domain. 0; 1315 when
// the name has no user or domain part, or more than one separator of its form; 122 when a
// part does not fit its buffer (the sizes count the terminating zero); 87 for no name.
std::uint32_t CredUIParseUserName(const wchar_t* userName, wchar_t* user, std::size_t userChars,
                                  wchar_t* domain, std::size_t domainChars);

// Whether the name is one the prompt takes with kCredUiFlagsValidateUsername.
bool IsValidPromptUserName(std::wstring_view name);

}  // namespace platform
