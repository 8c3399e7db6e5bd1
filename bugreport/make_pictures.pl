#!/usr/bin/perl
# Draws the crash report sender's pictures from code: the program icon (a red disc with a white
# exclamation mark, in 48, 32 and 16 pixels at 32 bits) and the dialog's 45 x 46 picture as the
# two bitmaps the dialog combines: the mask (white where the picture is, black around it),
# painted first with OR, and the image (the picture's colours, white around it), painted with
# AND. Needs nothing beyond core Perl.
#
#   make_pictures.pl <out.ico> <image.bmp> <mask.bmp>
use strict;
use warnings;

my ($ico, $image, $mask) = @ARGV;
die "usage: make_pictures.pl out.ico image.bmp mask.bmp\n" unless defined $mask;

my @disc = (0xd8, 0x3a, 0x2e);
my @sign = (0xff, 0xff, 0xff);

# Coverage (0..1) of the disc and of the mark at (x, y) in a unit square, y down.
sub clamp { my $v = shift; return $v < 0 ? 0 : $v > 1 ? 1 : $v }
sub segment_distance {
  my ($x, $y, $ax, $ay, $bx, $by) = @_;
  my ($px, $py, $dx, $dy) = ($x - $ax, $y - $ay, $bx - $ax, $by - $ay);
  my $t = clamp(($px * $dx + $py * $dy) / ($dx * $dx + $dy * $dy));
  my ($ex, $ey) = ($px - $t * $dx, $py - $t * $dy);
  return sqrt($ex * $ex + $ey * $ey);
}
sub shapes {
  my ($x, $y, $pixel) = @_;
  my $d = sqrt(($x - 0.5) ** 2 + ($y - 0.5) ** 2) - 0.46;
  my $disc = clamp(0.5 - $d / $pixel);
  my $bar = segment_distance($x, $y, 0.5, 0.24, 0.5, 0.58) - 0.07;
  my $dot = sqrt(($x - 0.5) ** 2 + ($y - 0.75) ** 2) - 0.075;
  my $m = $bar < $dot ? $bar : $dot;
  return ($disc, clamp(0.5 - $m / $pixel));
}

# Colour and coverage of a pixel of a w x h picture, 4 x 4 samples per pixel.
sub pixel {
  my ($px, $py, $w, $h) = @_;
  my ($cover, $r, $g, $b) = (0, 0, 0, 0);
  my $size = $w > $h ? $w : $h;
  for my $sy (0 .. 3) {
    for my $sx (0 .. 3) {
      my $x = ($px + ($sx + 0.5) / 4 + ($size - $w) / 2) / $size;
      my $y = ($py + ($sy + 0.5) / 4 + ($size - $h) / 2) / $size;
      my ($disc, $mark) = shapes($x, $y, 1 / $size);
      $cover += $disc;
      $r += $disc * ($disc[0] * (1 - $mark) + $sign[0] * $mark);
      $g += $disc * ($disc[1] * (1 - $mark) + $sign[1] * $mark);
      $b += $disc * ($disc[2] * (1 - $mark) + $sign[2] * $mark);
    }
  }
  return (0, 0, 0, 0) unless $cover > 0;
  return (int($r / $cover + 0.5), int($g / $cover + 0.5), int($b / $cover + 0.5), $cover / 16);
}

sub write_file {
  my ($path, $bytes) = @_;
  open(my $fh, '>:raw', $path) or die "make_pictures.pl: cannot write $path: $!\n";
  print $fh $bytes;
  close($fh) or die "make_pictures.pl: cannot write $path: $!\n";
}

# A 24-bit bottom-up BMP from a function giving (r, g, b) per pixel.
sub bmp {
  my ($w, $h, $colour) = @_;
  my $stride = int(($w * 3 + 3) / 4) * 4;
  my $data = '';
  for (my $y = $h - 1; $y >= 0; --$y) {
    my $row = '';
    $row .= pack('C3', reverse $colour->($_, $y)) for 0 .. $w - 1;
    $data .= $row . ("\0" x ($stride - $w * 3));
  }
  my $info = pack('VllvvVVllVV', 40, $w, $h, 1, 24, 0, length($data), 2835, 2835, 0, 0);
  return pack('a2VvvV', 'BM', 14 + length($info) + length($data), 0, 0, 14 + length($info))
         . $info . $data;
}

my ($pw, $ph) = (45, 46);
my @cells;
for my $y (0 .. $ph - 1) { for my $x (0 .. $pw - 1) { $cells[$y][$x] = [pixel($x, $y, $pw, $ph)] } }
# The two combinations are all or nothing per pixel: half covered counts as the picture.
write_file($image, bmp($pw, $ph, sub {
  my $c = $cells[$_[1]][$_[0]];
  return $c->[3] >= 0.5 ? @$c[0 .. 2] : (255, 255, 255);
}));
write_file($mask, bmp($pw, $ph, sub {
  return $cells[$_[1]][$_[0]][3] >= 0.5 ? (255, 255, 255) : (0, 0, 0);
}));

# The icon: 32-bit pictures with alpha, each followed by its (unused) AND mask.
my @sizes = (48, 32, 16);
my @images;
for my $s (@sizes) {
  my $xor = '';
  for (my $y = $s - 1; $y >= 0; --$y) {
    for my $x (0 .. $s - 1) {
      my ($r, $g, $b, $a) = pixel($x, $y, $s, $s);
      $xor .= pack('C4', $b, $g, $r, int($a * 255 + 0.5));
    }
  }
  my $and = "\0" x (int(($s + 31) / 32) * 4 * $s);
  push @images, pack('VllvvVVllVV', 40, $s, 2 * $s, 1, 32, 0, length($xor) + length($and), 0, 0, 0, 0)
                . $xor . $and;
}
my $offset = 6 + 16 * @sizes;
my $dir = pack('vvv', 0, 1, scalar @sizes);
for my $i (0 .. $#sizes) {
  my $s = $sizes[$i];
  $dir .= pack('CCCCvvVV', $s % 256, $s % 256, 0, 0, 1, 32, length($images[$i]), $offset);
  $offset += length($images[$i]);
}
write_file($ico, $dir . join('', @images));
