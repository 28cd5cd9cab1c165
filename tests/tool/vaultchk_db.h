// Fixture databases for the completeness check: a lower-case temporary
// directory with cmo_cdi and cmo_cdu trees, files with chosen contents and
// times, and a status list written record by record with its own control
// line and signature. Signatures are computed here from their definition
// (CRC-32/BZIP2 of every line but the control line, XORed), independently
// of the engine's routines.
#ifndef TESTS_TOOL_VAULTCHK_DB_H
#define TESTS_TOOL_VAULTCHK_DB_H

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vltchk_test {

/* CRC-32/BZIP2, bit by bit: polynomial 0x04C11DB7, most significant bit
** first, start 0xFFFFFFFF, result complemented ("123456789" -> 0xFC891918). */
inline uint32_t crc32_bzip2(const std::string &s)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= (uint32_t)b << 24;
        for (int k = 0; k < 8; k++) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    return ~c;
}

/* The signature of a text: XOR of the CRCs of its lines (line ends
** included), leaving out line skip (1-based; 0 none); an XOR of 0 is stored
** as 0x5A3C96E1. */
inline uint32_t signature_of(const std::string &text, int skip)
{
    uint32_t x = 0;
    int lineno = 0;
    size_t b = 0;
    while (b < text.size()) {
        size_t e = text.find('\n', b);
        e = e == std::string::npos ? text.size() : e + 1;
        if (++lineno != skip) x ^= crc32_bzip2(text.substr(b, e - b));
        b = e;
    }
    return x ? x : 0x5A3C96E1u;
}

/* A control line with a signature, as distributed files carry it. */
inline std::string ctrl_line(uint32_t sig)
{
    char b[160];
    snprintf(b, sizeof b, "! FileCtrlno: 7 Seqno: 1 Created: 0 Last Modified: 0 SIGNATURE: %10u\n", sig);
    return b;
}

/* A text behind its own control line carrying its right signature. */
inline std::string signed_text(const std::string &body) { return ctrl_line(signature_of(body, 0)) + body; }

class Db {
public:
    Db()
    {
        static int seq = 0;
        root_ = "/tmp/vltchk_test_" + std::to_string(getpid()) + "_" + std::to_string(++seq);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ + "/cmo_cdi");
        std::filesystem::create_directories(root_ + "/cmo_cdu");
    }
    ~Db() { std::filesystem::remove_all(root_); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    const std::string &root() const { return root_; }
    std::string cdi() const { return root_ + "/cmo_cdi"; }
    std::string cdu() const { return root_ + "/cmo_cdu"; }

    /* Writes a file below the root with the modification time t. */
    void file(const std::string &rel, const std::string &content, long t)
    {
        std::string path = root_ + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        struct utimbuf ut = {(time_t)t, (time_t)t};
        utime(path.c_str(), &ut);
    }

    /* A record of the list, as its text. */
    void record(const std::string &text) { records_.push_back(text); }

    /* A "file=" record with the given values. */
    void entry(const std::string &listed, long size, long utc, const std::string &sig)
    {
        record("file=" + listed + "|size=" + std::to_string(size) + "|utc=" + std::to_string(utc) +
               "|signature=" + sig);
    }

    /* Installs a file and lists it with its true size, time and signature
    ** (sig false: no signature listed). listed: the name as the list gives
    ** it ("cmo_cdu/1902/DEAL.CDU"); on disk it is lower case. */
    void installed(const std::string &listed, const std::string &content, long t, bool sig = true)
    {
        std::string disk = listed;
        for (char &c : disk) c = (char)tolower((unsigned char)c);
        file(disk, content, t);
        entry(listed, (long)content.size(), t, sig ? std::to_string(signature_of(content, control_line_of(content))) : "");
    }

    /* The status list: format inside, records, optionally the end record;
    ** signed with its own control line unless sign is false. */
    void write_list(bool with_end = true, bool sign = true, const std::string &name = "cmostat.qa",
                    const std::string &fields = "FNAME SIZE UTC SIGNATURE")
    {
        std::string body = "! CMOSTAT.QA\n=N_DATA_FIELDS 8\n=MAX_RECORD_LENGTH 2000\n=END_WITH_NEWLINE\n=SOFT_FLDPOS\n"
                           "=FORMAT\n SNAME_______ SPOSMARK EPOSMARK REPTYPE_ LENGTH\n";
        std::istringstream names(fields);
        std::string f;
        bool first = true;
        while (names >> f) {
            char row[160];
            snprintf(row, sizeof row, " %-12s %-8s \"|\"      CHAR     1200\n", f.c_str(), first ? "\"\"" : "\"|\"");
            body += row;
            first = false;
        }
        body += "=END\n";
        for (const std::string &r : records_) body += r + "\n";
        if (with_end) body += "file=END|size=0|utc=0|signature=\n";
        std::string text = sign ? ctrl_line(signature_of(body, 0)) + body : ctrl_line(signature_of(body, 0) ^ 1) + body;
        std::ofstream(cdu() + "/" + name, std::ios::binary) << text;
    }

    /* The report's rows: the lines after the "=END " line. */
    static std::vector<std::string> rows_of(const std::string &report, bool *has_end = nullptr)
    {
        std::vector<std::string> lines, rows;
        std::string cur;
        for (char c : report) {
            if (c == '\n') {
                lines.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        lines.push_back(cur);
        bool seen = false;
        for (const std::string &l : lines) {
            if (seen) rows.push_back(l);
            if (l == "=END ") seen = true;
        }
        if (has_end) *has_end = seen;
        return rows;
    }

private:
    static int control_line_of(const std::string &content)
    {
        return content.rfind("! FileCtrlno:", 0) == 0 ? 1 : 0;
    }

    std::string root_;
    std::vector<std::string> records_;
};

/* A report row as the report defines it: name to 36, type to 9, then the
** columns given (already formatted). */
inline std::string row(const std::string &name, const std::string &type, const std::string &rest)
{
    char b[512];
    snprintf(b, sizeof b, "%-36s|%-9s|%s", name.c_str(), type.c_str(), rest.c_str());
    return b;
}

} // namespace vltchk_test

#endif
