#pragma once
// Outgoing mail: SMTP through libcurl when an SMTP address is configured, otherwise one
// RFC 5322 file per message in <data dir>/outbox/<time>-<id>.eml.
#include <filesystem>
#include <string>

namespace tarnel::auth {

struct Mail {
    std::string to;      // bare address
    std::string subject; // UTF-8
    std::string body;    // UTF-8 plain text, '\n' line ends
};

class Mailer {
public:
    // `smtp_url` empty = write to the outbox. `from` is a bare address or "Name <address>".
    Mailer(std::filesystem::path data_dir, std::string smtp_url, std::string from);
    static Mailer from_env();

    // Sends (or files) one message; throws std::runtime_error on failure. Blocking: call it off
    // the I/O thread when SMTP is configured.
    void send(const Mail &mail) const;

    // The complete message text with CRLF line ends (Date, From, To, Subject, Message-ID, MIME).
    std::string render(const Mail &mail) const;

    bool uses_smtp() const { return !smtp_url_.empty(); }
    std::filesystem::path outbox() const { return data_dir_ / "outbox"; }

private:
    void write_outbox(const std::string &message) const;
    void send_smtp(const Mail &mail, const std::string &message) const;

    std::filesystem::path data_dir_;
    std::string smtp_url_;
    std::string from_;
};

// True for an address of the form local@domain.tld without spaces, control characters,
// angle brackets or line breaks (what we accept at sign-up).
bool plausible_email(std::string_view address);

} // namespace tarnel::auth
