"""Draws the add-on's icon (PNG) and fanart (JPEG) into the given folder."""
import os
import sys

from PIL import Image, ImageDraw

ACCENT = (229, 57, 53)
BACKGROUND = (18, 18, 24)


def draw(size, path, quality=None):
    image = Image.new("RGB", size, BACKGROUND)
    pen = ImageDraw.Draw(image)
    width, height = size
    radius = min(width, height) // 4
    centre = (width // 2, height // 2)
    pen.ellipse([centre[0] - radius, centre[1] - radius, centre[0] + radius, centre[1] + radius], fill=ACCENT)
    # A play triangle in the middle of the disc.
    third = radius // 2
    pen.polygon([(centre[0] - third // 2, centre[1] - third), (centre[0] - third // 2, centre[1] + third),
                 (centre[0] + third, centre[1])], fill=BACKGROUND)
    image.save(path, quality=quality) if quality else image.save(path)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    draw((512, 512), os.path.join(folder, "icon.png"))
    draw((1280, 720), os.path.join(folder, "fanart.jpg"), quality=85)


if __name__ == "__main__":
    main(sys.argv[1])
