"""thumbnail IN.gif > THUMB.gif: the centred square of a GIF held in memory,
scaled to 64x64 into memory, as a service would answer a request."""
import sys

import utilgif

with open(sys.argv[1], "rb") as f:
    gif = f.read()
try:
    thumb = utilgif.scale(gif, size="64x64", square=True)
except utilgif.Error as error:
    sys.exit("thumbnail: %s" % error)
sys.stdout.buffer.write(thumb)
