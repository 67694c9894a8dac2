#!/usr/bin/python3
"""Pillow's side of bench/compare, measured inside this process as the other drivers measure theirs:
one untimed run, then the median of the timed runs; output lines "id <TAB> seconds <TAB> note".
usage: pillow.py PICTURE.ppm THREADS [RUNS [ID,ID,... [BUDGET]]]
(runs beyond BUDGET seconds, judged by the untimed run, are left out: at least one is timed)"""
import io
import statistics
import sys
import time

from PIL import Image, ImageCms, ImageFilter


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    runs = max(1, int(sys.argv[3])) if len(sys.argv) > 3 else 5
    only = set(filter(None, sys.argv[4].split(","))) - {"all"} if len(sys.argv) > 4 else set()
    budget = float(sys.argv[5]) if len(sys.argv) > 5 else 60.0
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
    ]
    for op_id, note, body in ops:
        if only and op_id not in only:
            continue
        try:
            t0 = time.perf_counter()
            body()
            first = time.perf_counter() - t0
            done = runs if first * runs <= budget else max(1, int(budget / max(first, 1e-9)))
            if done < runs:
                note += ("; " if note else "") + f"median of {done}"
            times = []
            for _ in range(done):
                t0 = time.perf_counter()
                body()
                times.append(time.perf_counter() - t0)
            print(f"{op_id}\t{statistics.median(times):.6f}\t{note}", flush=True)
        except Exception as e:  # a failure is a line of the table, not the end of the run
            print(f"{op_id}\tfailed\t{e}", flush=True)


if __name__ == "__main__":
    main()
