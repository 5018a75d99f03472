// What plyswap-batch tells its user: one line per file on standard output
// (or standard error while standard output carries a conversion), and every
// error on standard error as "plyswap-batch: NAME: message".
#pragma once

#include <plyswap/plyswap.h>

#include <string>
#include <vector>

// A name as it may reach a terminal: one line, and nothing a terminal would
// take for a command. Control bytes are escaped (\n, \t, \r, \033, else
// \xNN), as are the C1 controls and bytes that are not UTF-8 (\xNN each),
// and a backslash is shown doubled.
std::string safeName(const std::string& name);

// How a name is shown: "-" is "standard input" or "standard output"; any
// other name as safeName shows it.
std::string shownInputName(const std::string& name);
std::string shownOutputName(const std::string& name);

// The line of a file that was converted or copied. output is empty for a
// file converted in place.
//   in.ply -> out.ply: binary_big_endian -> binary_little_endian, vertex 8, face 12
//   in.ply -> out.ply: copied unchanged (already binary_little_endian)
//   in.ply: left unchanged (ascii)
std::string fileLine(const std::string& input, const std::string& output,
                     const plyswap::Report& report);

// Where the words about one file go.
class Say {
public:
    virtual void line(const std::string& text) = 0;
    virtual void error(const std::string& name, const std::string& message) = 0;
    // A message about the run as a whole: "plyswap-batch: message".
    virtual void note(const std::string& message) = 0;

protected:
    ~Say() = default;
};

class Reporter final : public Say {
public:
    Reporter(bool quiet, bool linesToStandardError)
        : quiet_(quiet), linesToStandardError_(linesToStandardError) {}

    void line(const std::string& text) override;
    void error(const std::string& name, const std::string& message) override;
    void note(const std::string& message) override;

    // Standard output refused a line for a reason other than a closed pipe
    // (a full disk, say): its errno, else 0. A reader that went away is
    // not an error of the conversions: the lines are just no longer sent.
    int outputError() const { return outputError_; }

private:
    bool quiet_;
    bool linesToStandardError_;
    bool outputGone_ = false;
    int outputError_ = 0;
};

// The words about a file converted beside others, kept until the files
// before it have been told, so that the user reads them in the order the
// files were named.
class KeptWords final : public Say {
public:
    void line(const std::string& text) override { kept_.push_back({Kind::line, {}, text}); }
    void error(const std::string& name, const std::string& message) override {
        kept_.push_back({Kind::error, name, message});
    }
    void note(const std::string& message) override { kept_.push_back({Kind::note, {}, message}); }

    // Says everything kept, in order.
    void tell(Reporter& reporter) const;

private:
    enum class Kind { line, error, note };
    struct Words {
        Kind kind;
        std::string name;
        std::string text;
    };
    std::vector<Words> kept_;
};
