#pragma once

#include <QString>
#include <exception>
#include <string>
#include <vector>

namespace kavro {

// One policy for every file the program reads: content that cannot be read
// is never written over and never dropped. It is moved aside as
// "<name>.broken-<yyyyMMdd-HHmmss>" and a notice says which file it was,
// where it now is, why it could not be read and what applies instead. The
// window shows each notice once.

// What the program goes on with after a file could not be read.
enum class NowApplies {
    Defaults,        // the file's defaults (the money-management table: one default row)
    LoginCleared,    // empty login fields
    LoginTokenKept,  // empty login fields; the token was carried into the credential store
    TradingHeld,     // no signal is traded until the user saves the side panel
    Russian,         // the interface starts in Russian
    InstanceFound,   // this copy's instance data directory was found again (detail: its path)
    InstanceCreated, // no folder could be told to be this copy's; a new one (detail: its path)
    FreshFile,       // a data file (the statistics): a fresh, empty one records from here on
    Described,       // what applies is told in `detail`, in the user's words
};

struct BrokenFileNotice {
    QString file;     // "mm_data.log"
    QString moved_to; // the file name it now has; empty when the file stayed in place
    QString reason;   // the cause, with line and column, never the content
    NowApplies applies = NowApplies::Defaults;
    QString detail; // a folder path for the instance notices
};

// The notices not yet taken, oldest first (any thread).
std::vector<BrokenFileNotice> take_broken_file_notices();
void add_broken_file_notice(BrokenFileNotice notice);
// The notice as the user reads it (translated, plain text): what was wrong
// with the file and what the program goes on with.
QString broken_file_notice_text(const BrokenFileNotice& notice);

// The name "<path>.broken-<stamp>" (with "-2", "-3", ... when taken) that a
// file moved aside now would get.
QString broken_file_target(const QString& path);

// Moves an unreadable file aside and leaves a notice; returns the new file
// name. When `kept_content` is given, that text is written as the kept copy
// instead of a plain rename (a copy from which a secret was taken out), and
// the original is removed. Throws kavro::Error with the original cause when
// the file cannot be moved.
// `detail` goes into the notice (see NowApplies).
QString move_aside(const char* name, const QString& path, const std::exception& cause,
                   NowApplies applies, const std::string* kept_content = nullptr,
                   const QString& detail = {});

} // namespace kavro
