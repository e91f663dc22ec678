"""nibabel as the reference reader for the NIfTI tests.

  first-volume IN OUT   writes nibabel's values of the first volume of IN to OUT
                        as little-endian float32, x fastest, then y, then z, and
                        prints "X Y Z"
  write OUT.nii         writes a small unscaled int16 volume through nibabel's
                        header writer, with scl_slope and scl_inter NaN as
                        nibabel leaves them in unscaled files
"""
import sys

import nibabel as nib
import numpy as np


def first_volume(src, dst):
    image = nib.load(src)
    data = np.asanyarray(image.dataobj, dtype=np.float64)  # nibabel's scaling, in double
    while data.ndim > 3:
        data = data[..., 0]
    while data.ndim < 3:
        data = data[..., np.newaxis]
    data.astype("<f4").ravel(order="F").tofile(dst)
    print(*data.shape)


def write(dst):
    values = (np.arange(5 * 4 * 3, dtype=np.int16) * 37 - 900).reshape((5, 4, 3), order="F")
    header = nib.Nifti1Header()
    header.set_data_shape(values.shape)
    header.set_data_dtype(np.int16)
    header["vox_offset"] = 352
    header["scl_slope"] = np.nan
    header["scl_inter"] = np.nan
    with open(dst, "wb") as out:
        header.write_to(out)
        out.write(values.astype("<i2").tobytes(order="F"))


if __name__ == "__main__":
    if sys.argv[1] == "first-volume":
        first_volume(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "write":
        write(sys.argv[2])
    else:
        sys.exit("unknown mode " + sys.argv[1])
