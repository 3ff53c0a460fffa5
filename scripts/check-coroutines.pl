#!/usr/bin/env perl
# g++ 12 destroys a braced temporary (T{...}) built as an argument inside a
# co_await expression twice: a double free that only ASan sees, on some paths
# only. (A braced list f({...}) there does not even compile.) The rule: make
# the awaitable in a statement of its own, then co_await it. This check finds
# co_await statements that hold a braced temporary.
#   scripts/check-coroutines.pl FILE...   (default: the tracked C++ sources)
use strict;
use warnings;

my @files = @ARGV ? @ARGV : split /\n/, `git ls-files '*.cpp' '*.hpp'`;
my $bad = 0;
for my $file (@files) {
  open(my $fh, '<', $file) or die "$file: $!";
  my $text = do { local $/; <$fh> };
  close $fh;
  # Comments and string literals say nothing about the code.
  $text =~ s{//[^\n]*}{}g;
  $text =~ s{/\*.*?\*/}{ my $c = $&; $c =~ s/[^\n]//g; $c }gse;
  $text =~ s{R"\((.*?)\)"}{ my $c = $1; $c =~ s/[^\n]//g; "\"\"$c" }gse;
  $text =~ s{"(?:[^"\\\n]|\\.)*"}{""}g;
  while ($text =~ /\bco_await\b([^;]*)/g) {
    my ($expr, $at) = ($1, $-[0]);
    # A type name or a call's opening/comma followed by "{", but not a
    # lambda's or a block's body (after "]" , ")" or "mutable").
    next unless $expr =~ /(?:[A-Za-z_][\w:]*(?:<[^;{}]*>)?\s*\{)|(?:[(,]\s*\{)/;
    my $hit = $&;
    next if $hit =~ /^(?:mutable|noexcept|const)\s*\{/;
    my $line = 1 + (substr($text, 0, $at) =~ tr/\n//);
    print "$file:$line: braced temporary inside a co_await expression: $hit\n";
    $bad = 1;
  }
}
exit $bad;
