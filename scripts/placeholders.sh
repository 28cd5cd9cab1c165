#!/usr/bin/env bash
# Lists the library's placeholders: every service that raises
# "<function>: not yet supported" because what it needs is not built yet.
# One line each: the source file and line, the function, and what it names
# as missing when it names something.
#
#   bash scripts/placeholders.sh            # the whole library
#   bash scripts/placeholders.sh engine/clock   # one folder
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(sys formula recfile engine)
find "${dirs[@]}" -name '*.cpp' -o -name '*.h' | sort | xargs perl -0777 -ne '
    my $file = $ARGV;
    my $text = $_;
    # Comments say what raises; only code raises.
    (my $code = $text) =~ s{/\*.*?\*/}{ my $c = $&; $c =~ s/[^\n]//g; $c }gse;
    $code =~ s{//[^\n]*}{}g;
    while ($code =~ /\b(?:cm_not_yet_supported|mbs_not_yet_supported|not_yet|later)\s*\(\s*[^,()]+,\s*"([^"]*)"(?:\s*,\s*"([^"]*)")?/g) {
        my ($fn, $what) = ($1, $2 // "");
        next if $fn eq "" || $fn =~ /not yet supported/;
        my $line = 1 + (substr($code, 0, $-[0]) =~ tr/\n//);
        printf "%s:%d\t%s%s\n", $file, $line, $fn, $what ne "" ? "\t$what" : "";
    }
    # A function name kept in a constant (const char *const kFn = "..."), of
    # the file or of a header of the tree it includes.
    my %names;
    my $consts = sub { my $t = shift; while ($t =~ /\b([A-Za-z_][A-Za-z0-9_]*)\s*(?:\[\s*\])?\s*=\s*"([A-Za-z_][A-Za-z0-9_]*)"\s*;/g) { $names{$1} = $2; } };
    while ($code =~ /#include\s+"([^"]+)"/g) {
        my $inc = $1;
        if (open(my $fh, "<", $inc)) { local $/; my $t = <$fh>; close $fh; $consts->($t); }
    }
    $consts->($code);
    while ($code =~ /\b(?:cm_not_yet_supported|mbs_not_yet_supported|not_yet|later)\s*\(\s*[^,()]+,\s*([A-Za-z_][A-Za-z0-9_]*)\s*(?:,\s*"([^"]*)")?\s*\)/g) {
        my ($const, $what) = ($1, $2 // "");
        next unless exists $names{$const};
        my $line = 1 + (substr($code, 0, $-[0]) =~ tr/\n//);
        printf "%s:%d\t%s%s\n", $file, $line, $names{$const}, $what ne "" ? "\t$what" : "";
    }
    # Refusals through a file-local wrapper that names the service in its
    # first text argument (or through a constant), and the case it refuses.
    my $wraps = $code =~ /void\s+(?:refuse|in_projection)\s*\([^)]*\)\s*\{[^}]*not_yet_supported/;
    while ($wraps && $code =~ /(?<![A-Za-z0-9_ ] )\b(refuse|in_projection)\s*\(\s*[^,()]+,\s*"([^"]*)"\s*(?:,\s*"([^"]*)")?/g) {
        my ($fn, $what) = ($2, $3 // "");
        my $line = 1 + (substr($code, 0, $-[0]) =~ tr/\n//);
        printf "%s:%d\t%s%s\n", $file, $line, $fn, $what ne "" ? "\t$what" : "";
    }
    while ($code =~ /\bstep_refused\s*\(\s*[^,()]+,\s*"([^"]*)"/g) {
        my $what = $1;
        my $line = 1 + (substr($code, 0, $-[0]) =~ tr/\n//);
        printf "%s:%d\t%s\t%s\n", $file, $line, $names{kFn} // "step", $what;
    }
    while ($code =~ /"([A-Za-z_][A-Za-z0-9_]*)(?:\s*\(([^")]*)\))?:\s*([^"]*?)\s*:?\s*not yet supported"/g) {
        my ($fn, $what) = ($1, $3);
        $what = $2 if $what eq "" && defined $2;
        my $line = 1 + (substr($code, 0, $-[0]) =~ tr/\n//);
        printf "%s:%d\t%s%s\n", $file, $line, $fn, $what ne "" ? "\t$what" : "";
    }
' | sort -t: -k1,1 -k2,2n
