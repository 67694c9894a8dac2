#!/usr/bin/python3
"""Pillow's side of bench/compare, a server as the other drivers (bench/peers/peer.h): commands on
standard input ("prepare ID", "run ID", "release ID", "quit"), one answer line each; a run answers
"seconds <TAB> cpu seconds <TAB> busy threads".
usage: pillow.py PICTURE.ppm THREADS"""
import io
import sys
import time

from PIL import Image, ImageCms, ImageFilter


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    src = Image.open(sys.argv[1])
    src.load()
    if src.mode != "RGB":
        sys.exit("the picture is not 8-bit RGB")
    w, h = src.size
    lab = ImageCms.buildTransform(ImageCms.createProfile("sRGB"), ImageCms.createProfile("LAB"), "RGB", "LAB")
    gamma = [round(255 * (i / 255) ** (1 / 1.1)) for i in range(256)] * 3
    k3 = ImageFilter.Kernel((3, 3), [1, 2, 1, 2, 4, 2, 1, 2, 1], 16)

    with open(sys.argv[1] + ".jpg", "rb") as f:
        jpeg = f.read()

    def jpeg_decode():
        Image.open(io.BytesIO(jpeg)).load()

    def jpeg_encode():
        with io.BytesIO() as out:
            src.save(out, "JPEG", quality=90)

    def tiff():
        with io.BytesIO() as out:
            src.save(out, "TIFF")

    # Pillow's operations run on one thread whatever THREADS says.
    ops = [
        ("gblur2", "box approximation", lambda: src.filter(ImageFilter.GaussianBlur(2))),
        ("lab", "LittleCMS", lambda: ImageCms.applyTransform(src, lab)),
        ("grey", "", lambda: src.convert("L")),
        ("rgba", "", lambda: src.convert("RGBA")),
        ("box25", "", lambda: src.reduce(4)),
        ("rot17", "", lambda: src.rotate(17, Image.Resampling.BILINEAR, expand=True)),
        ("lz50", "", lambda: src.resize((w // 2, h // 2), Image.Resampling.LANCZOS)),
        ("lz200", "", lambda: src.resize((w * 2, h * 2), Image.Resampling.LANCZOS)),
        ("gamma", "", lambda: src.point(gamma)),
        ("tiff", "", tiff),
        ("jpegdec", "", jpeg_decode),
        ("jpegenc", "", jpeg_encode),
        ("rot90", "", lambda: src.transpose(Image.Transpose.ROTATE_90)),
        ("conv3", "", lambda: src.filter(k3)),
        ("conv9", "BoxBlur(4): running sums", lambda: src.filter(ImageFilter.BoxBlur(4))),
        ("lowpass2", "rounds, ours truncates", lambda: src.filter(k3)),
        ("blur10", "box approximation", lambda: src.filter(ImageFilter.GaussianBlur(10))),
        ("usm2", "box-approximated blur", lambda: src.filter(ImageFilter.UnsharpMask(2, 90, 7))),
        ("usm4", "box-approximated blur", lambda: src.filter(ImageFilter.UnsharpMask(4, 100, 7))),
        ("median5", "per-channel median", lambda: src.filter(ImageFilter.MedianFilter(5))),
        ("max1", "per-channel maximum", lambda: src.filter(ImageFilter.MaxFilter(3))),
        ("max3", "per-channel maximum", lambda: src.filter(ImageFilter.MaxFilter(7))),
        ("hist", "no grey", lambda: src.histogram()),
        ("fliph", "into a second picture, ours in place", lambda: src.transpose(Image.Transpose.FLIP_LEFT_RIGHT)),
        ("flipv", "into a second picture, ours in place", lambda: src.transpose(Image.Transpose.FLIP_TOP_BOTTOM)),
    ]
    table = {op_id: (note, body) for op_id, note, body in ops}
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        cmd, op_id = words[0], words[1] if len(words) > 1 else ""
        try:
            if cmd == "prepare":
                print(f"ok\t{table[op_id][0]}" if op_id in table else "none")
            elif cmd == "run":
                body = table[op_id][1]
                c0, t0 = time.process_time(), time.perf_counter()
                body()
                t, c = time.perf_counter() - t0, time.process_time() - c0
                print(f"{t:.6f}\t{c:.6f}\t1")
            elif cmd == "release":
                print("ok")
            else:
                print(f"failed\tunknown command {cmd}")
        except Exception as e:  # a failure is a line of the table, not the end of the run
            print(f"failed\t{e}".replace("\n", " "))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
