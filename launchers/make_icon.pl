#!/usr/bin/perl
# Draws the launchers' program icon from code and writes it as a Windows icon file, one picture
# in every size and colour depth asked for. Run by the build; needs nothing beyond core Perl.
#
#   make_icon.pl <style> <out.ico> <size>x<bits> ...
#     style  box   - the game box and the flash game window: a "Q" ring around a play mark
#            setup - the setup UI: an arrow into a tray
#     size   1 to 256 pixels square; bits 8 (256-colour palette) or 32 (colour with alpha)
#
# The picture is built from signed distance functions, so every size is drawn at its own
# resolution with smooth edges instead of being scaled from one bitmap.
use strict;
use warnings;

my ($style, $out, @formats) = @ARGV;
die "usage: make_icon.pl box|setup out.ico SIZExBITS...\n" unless defined $out && @formats;

my %styles = (
  box   => { top => [0x4c, 0x6e, 0xf5], bottom => [0x7b, 0x3f, 0xe4], mark => \&box_mark },
  setup => { top => [0x2b, 0xc4, 0x8a], bottom => [0x0b, 0x72, 0x85], mark => \&setup_mark },
);
my $look = $styles{$style} or die "make_icon.pl: unknown style '$style'\n";

# Shapes, in a unit square with y pointing down. Negative distance is inside.
sub round_box {
  my ($x, $y, $cx, $cy, $half, $r) = @_;
  my $qx = abs($x - $cx) - ($half - $r);
  my $qy = abs($y - $cy) - ($half - $r);
  my $ox = $qx > 0 ? $qx : 0;
  my $oy = $qy > 0 ? $qy : 0;
  my $in = $qx > $qy ? $qx : $qy;
  return sqrt($ox * $ox + $oy * $oy) + ($in < 0 ? $in : 0) - $r;
}

sub segment {    # a stroke of half-width $w from (ax, ay) to (bx, by)
  my ($x, $y, $ax, $ay, $bx, $by, $w) = @_;
  my ($px, $py, $dx, $dy) = ($x - $ax, $y - $ay, $bx - $ax, $by - $ay);
  my $t = ($px * $dx + $py * $dy) / ($dx * $dx + $dy * $dy);
  $t = 0 if $t < 0;
  $t = 1 if $t > 1;
  my ($ex, $ey) = ($px - $t * $dx, $py - $t * $dy);
  return sqrt($ex * $ex + $ey * $ey) - $w;
}

sub triangle {    # distance to the nearest edge line (exact inside, close enough outside)
  my ($x, $y, @p) = @_;
  # Orient the edge normals outwards whichever way round the corners are given.
  my $turn = ($p[2] - $p[0]) * ($p[5] - $p[1]) - ($p[3] - $p[1]) * ($p[4] - $p[0]);
  my $s = $turn > 0 ? -1 : 1;
  my $d = -1e9;
  for my $i (0 .. 2) {
    my ($ax, $ay) = @p[2 * $i, 2 * $i + 1];
    my ($bx, $by) = @p[(2 * $i + 2) % 6, (2 * $i + 3) % 6];
    my ($nx, $ny) = ($s * ($ay - $by), $s * ($bx - $ax));
    my $len = sqrt($nx * $nx + $ny * $ny);
    my $e = (($x - $ax) * $nx + ($y - $ay) * $ny) / $len;
    $d = $e if $e > $d;
  }
  return $d;
}

sub min { my $m = shift; for (@_) { $m = $_ if $_ < $m } return $m }

sub box_mark {
  my ($x, $y) = @_;
  my ($dx, $dy) = ($x - 0.47, $y - 0.47);
  my $ring = abs(sqrt($dx * $dx + $dy * $dy) - 0.25) - 0.065;
  my $tail = segment($x, $y, 0.62, 0.62, 0.77, 0.77, 0.065);
  my $play = triangle($x, $y, 0.405, 0.355, 0.6, 0.47, 0.405, 0.585);
  return min($ring, $tail, $play);
}

sub setup_mark {
  my ($x, $y) = @_;
  my $shaft = segment($x, $y, 0.5, 0.2, 0.5, 0.5, 0.07);
  my $head = triangle($x, $y, 0.3, 0.46, 0.7, 0.46, 0.5, 0.68);
  my $tray = min(segment($x, $y, 0.24, 0.6, 0.24, 0.78, 0.06),
                 segment($x, $y, 0.24, 0.78, 0.76, 0.78, 0.06),
                 segment($x, $y, 0.76, 0.78, 0.76, 0.6, 0.06));
  return min($shaft, $head, $tray);
}

# Coverage of a pixel by a shape from its distance at the pixel's centre: a one-pixel ramp.
sub coverage {
  my ($d, $n) = @_;
  my $c = 0.5 - $d * $n;
  return $c < 0 ? 0 : $c > 1 ? 1 : $c;
}

# Renders an n x n picture; returns rows top to bottom of [r, g, b, a] (0..255).
sub render {
  my ($n) = @_;
  my @rows;
  for my $py (0 .. $n - 1) {
    my @row;
    my $y = ($py + 0.5) / $n;
    my @tile = map { $look->{top}[$_] + ($look->{bottom}[$_] - $look->{top}[$_]) * $y } 0 .. 2;
    for my $px (0 .. $n - 1) {
      my $x = ($px + 0.5) / $n;
      my $a = coverage(round_box($x, $y, 0.5, 0.5, 0.46, 0.17), $n);
      my $m = coverage($look->{mark}->($x, $y), $n);
      my @c = map { int($tile[$_] * (1 - $m) + 255 * $m + 0.5) } 0 .. 2;
      push @row, [@c, int(255 * $a + 0.5)];
    }
    push @rows, \@row;
  }
  return \@rows;
}

# The 256-colour palette: a 6x6x6 colour cube and 40 further greys.
my @palette;
for my $r (0 .. 5) { for my $g (0 .. 5) { for my $b (0 .. 5) { push @palette, [$r * 51, $g * 51, $b * 51] } } }
push @palette, [($_) x 3] for map { int(($_ + 1) * 255 / 41 + 0.5) } 0 .. 39;

sub nearest_index {
  my ($r, $g, $b) = @_;
  my @q = map { int($_ / 51 + 0.5) } $r, $g, $b;
  my $best = $q[0] * 36 + $q[1] * 6 + $q[2];
  my $err = sub { my $p = $palette[$_[0]]; ($p->[0] - $r)**2 + ($p->[1] - $g)**2 + ($p->[2] - $b)**2 };
  my $bestErr = $err->($best);
  for my $i (216 .. 255) {
    my $e = $err->($i);
    ($best, $bestErr) = ($i, $e) if $e < $bestErr;
  }
  return $best;
}

# One icon image: BITMAPINFOHEADER (height doubled for the mask), palette for 8 bits, colour
# rows bottom-up, then the 1-bit transparency mask, every row padded to 4 bytes.
sub image {
  my ($n, $bits) = @_;
  my $rows = render($n);
  my ($colour, $mask) = ('', '');
  my $maskStride = int(($n + 31) / 32) * 4;
  for my $row (reverse @$rows) {
    my $line = '';
    for my $p (@$row) {
      my $clear = $p->[3] < 128;
      if ($bits == 32) {
        $line .= pack('C4', $p->[2], $p->[1], $p->[0], $p->[3]);
      } else {
        $line .= pack('C', $clear ? 0 : nearest_index(@$p[0 .. 2]));
      }
    }
    $line .= "\0" x ((4 - length($line) % 4) % 4);
    $colour .= $line;
    my $maskBits = join '', map { $_->[3] < 128 ? '1' : '0' } @$row;
    my $maskLine = pack('B*', $maskBits);
    $mask .= $maskLine . ("\0" x ($maskStride - length($maskLine)));
  }
  my $pal = $bits == 8 ? join('', map { pack('C4', $_->[2], $_->[1], $_->[0], 0) } @palette) : '';
  my $header = pack('VVVvvVVVVVV', 40, $n, 2 * $n, 1, $bits, 0, length($colour) + length($mask), 0, 0, 0, 0);
  return $header . $pal . $colour . $mask;
}

my @images;
for my $f (@formats) {
  my ($n, $bits) = $f =~ /^(\d+)x(8|32)$/ or die "make_icon.pl: bad format '$f'\n";
  die "make_icon.pl: bad size '$f'\n" if $n < 1 || $n > 256;
  push @images, [$n, $bits, image($n, $bits)];
}

# ICONDIR, then one ICONDIRENTRY per image, then the images.
my $offset = 6 + 16 * @images;
my $file = pack('vvv', 0, 1, scalar @images);
for my $img (@images) {
  my ($n, $bits, $data) = @$img;
  $file .= pack('CCCCvvVV', $n % 256, $n % 256, 0, 0, 1, $bits, length($data), $offset);
  $offset += length($data);
}
$file .= $_->[2] for @images;

my $tmp = "$out.tmp";
open(my $fh, '>:raw', $tmp) or die "make_icon.pl: cannot write $tmp: $!\n";
print $fh $file or die "make_icon.pl: cannot write $tmp: $!\n";
close($fh) or die "make_icon.pl: cannot write $tmp: $!\n";
rename($tmp, $out) or die "make_icon.pl: cannot create $out: $!\n";
