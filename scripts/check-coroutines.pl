#!/usr/bin/env perl
# g++ 12 destroys twice a temporary built without a constructor of its own
# inside a co_await expression: an aggregate (T{...}, a braced list f({...}),
# or T(...)) or a lambda's closure. A double free or a use after free that
# only ASan sees; a std::initializer_list there does not even compile.
# Copies and moves of variables, return values and classes with a constructor
# are destroyed once (scripts/coroutine-rule/ shows each case). The rule:
# make the awaitable in a statement of its own, then co_await it. This check
# finds co_await statements that hold a braced temporary, a braced list or a
# lambda that captures by copy (one that captures only references or `this`
# has nothing to destroy); it cannot tell an aggregate built with parentheses
# from a call.
#   scripts/check-coroutines.pl FILE...   (default: the tracked C++ sources)
use strict;
use warnings;

# The reproduction breaks the rule on purpose.
my @files = @ARGV ? @ARGV : grep { !m{^scripts/coroutine-rule/} } split /\n/, `git ls-files '*.cpp' '*.hpp'`;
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
    my $hit;
    # A lambda: its introducer where an operand starts, then its body.
    if ($expr =~ /(?:^|[(,=])\s*\[([^\[\]]*)\]\s*(?:\([^()]*\)\s*)?(?:(?:mutable|noexcept|constexpr)\s*)*(?:->[^{;]*)?\{/) {
      my $captures = $1;
      ($hit = $&) =~ s/^[(,=]?\s*//;
      next unless grep { !/^\s*(?:&\s*\w*|this)\s*$/ } split /,/, $captures;
      $hit = "lambda $hit";
    # A type name or a call's opening/comma followed by "{", but not a block's
    # body (after ")", as in while (co_await f()) {).
    } elsif ($expr =~ /(?:[A-Za-z_][\w:]*(?:<[^;{}]*>)?\s*\{)|(?:[(,]\s*\{)/) {
      $hit = $&;
      next if $hit =~ /^(?:mutable|noexcept|const)\s*\{/;
    } else {
      next;
    }
    my $line = 1 + (substr($text, 0, $at) =~ tr/\n//);
    print "$file:$line: made inside a co_await expression (make the awaitable in a statement of its own): $hit\n";
    $bad = 1;
  }
}
exit $bad;
