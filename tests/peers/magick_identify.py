"""ImageMagick's reading of a PNG beside PIL's: the format, the size and the
number of colours, which makes identify decode every pixel."""
import subprocess


def identify_failures(identify, name, png, width, height, pil_count):
    """What identify reads differently from PIL (an empty list when nothing)."""
    # %k makes ImageMagick read every pixel, not just the header.
    magick = subprocess.run([identify, "-regard-warnings", "-format", "%m %w %h %k", png],
                            capture_output=True, text=True)
    if magick.returncode != 0:
        return [f"{name}: identify failed: {magick.stderr.strip()}"]
    fields = magick.stdout.split()
    if fields[:3] != ["PNG", str(width), str(height)]:
        return [f"{name}: identify reads {magick.stdout.strip()}"]
    if int(fields[3]) != pil_count:
        return [f"{name}: identify counts {fields[3]} colours, PIL {pil_count}"]
    return []
