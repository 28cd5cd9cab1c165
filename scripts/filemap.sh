#!/usr/bin/env bash
# Prints the file lists of docs/ARCHITECTURE.md: for each folder of the
# library and the tool, one line per module (its .h and .cpp together) with
# the first sentence of the module's opening comment.
#
#   bash scripts/filemap.sh              # every folder
#   bash scripts/filemap.sh engine/clock # one folder
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
    dirs=(sys formula recfile)
    while IFS= read -r d; do dirs+=("$d"); done < <(find engine -mindepth 1 -type d | sort)
    dirs+=(tool)
fi
for d in "${dirs[@]}"; do
    echo "### \`$d/\`"
    echo
    find "$d" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort | perl -ne '
        chomp; my $f = $_; (my $base = $f) =~ s{.*/}{}; (my $stem = $base) =~ s/\.(cpp|h|c)$//;
        push @{$files{$stem}}, $base; $path{$stem}{$base} = $f;
        END {
            for my $stem (sort keys %files) {
                my @names = sort { ($b =~ /\.h$/) <=> ($a =~ /\.h$/) } @{$files{$stem}};
                my $head = "";
                for my $n (reverse @names) {   # the .cpp first, then the header
                    open(my $fh, "<", $path{$stem}{$n}) or next;
                    local $/; my $t = <$fh>; close $fh;
                    if ($t =~ m{^\s*/\*+(.*?)\*/}s || $t =~ m{^\s*((?://[^\n]*\n)+)}s) {
                        my $c = $1; $c =~ s{^\s*(\*\*?|//)\s?}{}mg; $c =~ s/\s+/ /g; $c =~ s/^\s+//;
                        $c =~ s/^INTERNAL:\s*//;
                        if ($c =~ /^(.*?[.])(\s|$)/) { $c = $1; }
                        $c =~ s/[:;]$/./;
                        $c = substr($c, 0, 220) . "..." if length($c) > 223;
                        if ($c ne "") { $head = $c; last; }
                    }
                }
                printf "- %s: %s\n", join(", ", map { "`$_`" } @names), $head;
            }
        }'
    echo
done
