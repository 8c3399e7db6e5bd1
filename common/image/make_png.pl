#!/usr/bin/perl
# Draws the pictures that the game box DLL carries as PNG resources and writes each as a PNG
# file (8-bit RGBA). Run by the build; needs only core Perl (Compress::Zlib ships with it).
#
#   make_png.pl <picture> <out.png>
#     frame - 50 x 50: the rounded tile behind a game icon (drag images)
#     mask  - 48 x 48: rounded-corner mask, opaque where a game icon shows
#
# Shapes are signed distance functions, so the edges are smooth at any size.
use strict;
use warnings;
use Compress::Zlib qw(compress crc32);

my ($picture, $out) = @ARGV;
die "usage: make_png.pl frame|mask out.png\n" unless defined $out;

sub round_box {    # distance to a rounded square centred in a side x side picture
  my ($x, $y, $side, $inset, $r) = @_;
  my $half = $side / 2 - $inset;
  my $qx = abs($x - $side / 2) - ($half - $r);
  my $qy = abs($y - $side / 2) - ($half - $r);
  my $ox = $qx > 0 ? $qx : 0;
  my $oy = $qy > 0 ? $qy : 0;
  my $in = $qx > $qy ? $qx : $qy;
  return sqrt($ox * $ox + $oy * $oy) + ($in < 0 ? $in : 0) - $r;
}

sub coverage { my $d = 0.5 - shift; return $d < 0 ? 0 : $d > 1 ? 1 : $d }

my %pictures = (
  frame => [50, sub {
    my ($x, $y) = @_;
    my $d = round_box($x, $y, 50, 0.5, 8);
    my $a = coverage($d);
    my $edge = coverage(abs($d + 0.75) - 0.75);    # a 1.5-pixel rim along the outline
    my $shade = 0.35 + 0.25 * (1 - $y / 50);      # light at the top, darker below
    my @rgb = map { int(255 * ($shade + (1 - $shade) * $edge * 0.6) * $_ + 0.5) } (0.78, 0.84, 1.0);
    return (@rgb, int(255 * $a * (0.55 + 0.45 * $edge) + 0.5));
  }],
  mask => [48, sub {
    my ($x, $y) = @_;
    return (255, 255, 255, int(255 * coverage(round_box($x, $y, 48, 0, 7)) + 0.5));
  }],
);
my $look = $pictures{$picture} or die "make_png.pl: unknown picture '$picture'\n";
my ($side, $shade) = @$look;

my $raw = '';
for my $y (0 .. $side - 1) {
  $raw .= "\0";    # filter: none
  for my $x (0 .. $side - 1) {
    $raw .= pack('C4', $shade->($x + 0.5, $y + 0.5));
  }
}

sub chunk {
  my ($type, $data) = @_;
  return pack('N', length $data) . $type . $data . pack('N', crc32($type . $data));
}
my $png = "\x89PNG\r\n\x1a\n"
  . chunk('IHDR', pack('NNCCCCC', $side, $side, 8, 6, 0, 0, 0))
  . chunk('IDAT', compress($raw, 9))
  . chunk('IEND', '');
open(my $fh, '>:raw', $out) or die "make_png.pl: $out: $!\n";
print $fh $png;
close($fh) or die "make_png.pl: $out: $!\n";
