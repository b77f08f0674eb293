# Sourced by run.sh and test.sh: installs the Debian packages that are
# missing, with sudo only when not already root.

ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building and running the window needs. TIFF previews come from the
# image-formats plugins; Chinese text needs a CJK font; wimlib decompresses
# system-compressed files; Qt's own texts (file dialogs, standard
# buttons) come in Chinese from qttranslations5-l10n; zlib and libjpeg-turbo check the deep scan's
# deflate streams, CRC-32s and JPEG data, liblzma unpacks 7z folders; libewf,
# libvhdi, libvmdk and libqcow read the disks inside E01, VHD/VHDX, VMDK and
# qcow2 containers; libvshadow (over libbfio) reads the shadow copies of NTFS
# volumes; OpenSSL's libcrypto decrypts BitLocker volumes.
BUILD_PACKAGES=(cmake make g++ qtbase5-dev qt5-image-formats-plugins fonts-noto-cjk libwim-dev zlib1g-dev
                libturbojpeg0-dev libjpeg62-turbo-dev liblzma-dev qttranslations5-l10n
                libewf-dev libvhdi-dev libvmdk-dev libqcow-dev libvshadow-dev libbfio-dev
                libssl-dev)

# What the tests need on top: GoogleTest, a virtual display, the tools
# that write the fixture volumes and tables, clang with libFuzzer for a
# short run of the fuzz targets, FUSE for the failing-drive fixture
# (fusepy loads libfuse2; fuse3 brings fusermount), ddrescuelog to check
# the rescue maps we write, and mingw-w64 with Wine for the Windows check
# of the platform layer (scripts/windows-check.sh). ImageMagick,
# Ghostscript and Python make the real files of the deep-scan fixtures;
# ImageMagick and jpegtran write the pictures the deep scan's format checks
# are tried on. The document, archive and media checks run on files that
# Ghostscript, qpdf, 7-Zip, LAME and heif-enc write at test time; olefile
# reads back the compound files a test writes itself. qemu-img writes the
# containers (VHD, VHDX, VMDK, qcow2, VDI) of a fixture disk, qemu-io writes
# into a qcow2 child, ewfacquire and ewfverify (ewf-tools) write and check
# its E01; xz unpacks the BitLocker volumes, and bdemount (libbde-utils)
# reads the BitLocker volumes the tests write, as a check of them that is
# not ours.
TEST_PACKAGES=(libgtest-dev xvfb ntfs-3g ntfs-3g-dev sleuthkit fdisk gdisk dosfstools mtools exfatprogs unzip
               clang libclang-rt-14-dev python3-fusepy libfuse2 fuse3 gddrescue mount
               g++-mingw-w64-x86-64 wine64 imagemagick ghostscript qpdf python3 libjpeg-turbo-progs
               p7zip-full lame libheif-examples python3-olefile qemu-utils xz-utils e2fsprogs
               vorbis-tools opus-tools flac ewf-tools libbde-utils)

# What the deep-scan benchmark needs on top (bench/carve-bench.sh): PhotoRec
# to compare with, and for its photo disk exiftool (EXIF blocks with
# thumbnails), ffmpeg (MP4 and MOV clips, the sound the MP3s are made of)
# and faketime (a stopped clock for the times libntfs-3g stamps).
BENCH_PACKAGES=(testdisk libimage-exiftool-perl ffmpeg faketime imagemagick libjpeg-turbo-progs ghostscript lame
                sleuthkit ntfs-3g unzip)

jobs_for_build() {
    nproc 2>/dev/null || echo 2
}
