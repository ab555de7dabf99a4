#pragma once

#include <QString>
#include <optional>

namespace kavro {

// The platform API token lives only in the operating system's per-user
// credential store (Secret Service, Windows Credential Manager, macOS
// Keychain), never in a file. Each instance data directory has an entry of
// its own, so two copies of the program keep separate tokens. There is no
// plaintext fallback: when the store cannot be reached the calls throw
// kavro::Error with the cause.
//
// The calls wait for the store with a local event loop, so they need a
// QCoreApplication; they work on the GUI thread and on any other thread.
namespace credential_store {

// Service name and entry key of the token of an instance data directory.
QString service_name();                     // "KavroVovezid_1.0.4.5"
QString token_key(const QString& data_dir); // "token@<data_dir>"

// The token of the current instance data directory; nullopt when the store
// has no entry for it.
std::optional<QString> read_token();
// Stores the token, replacing an earlier one.
void write_token(const QString& token);
// Removes the entry; no error when there is none.
void delete_token();

// The same for an explicit instance data directory.
std::optional<QString> read_token(const QString& data_dir);
void write_token(const QString& data_dir, const QString& token);
void delete_token(const QString& data_dir);

// How long a call waits for the store before it gives up (default 60 s: an
// unlock prompt may be on screen). Tests shorten it.
void set_timeout_ms(int ms);
int timeout_ms();

} // namespace credential_store
} // namespace kavro
