#!/usr/bin/env bash
# Cross-builds Velkin's C/C++ dependencies for Windows x86-64 from Debian 12
# source packages (apt-get source) with Debian's MinGW-w64 (POSIX threads).
# Static libraries into $PREFIX. Usage: build-deps.sh dep [dep...]; each step
# logs to logs/<dep>.log and appends its wall time to logs/times.txt.
set -euo pipefail
W=${WIN_WORK:?set WIN_WORK to a work folder holding srcpkgs/ (apt-get source output)}
PREFIX=$W/prefix
SRC=$W/srcpkgs
B=$W/depbuild
HOST=x86_64-w64-mingw32
export CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-gcc-ar-posix RANLIB=$HOST-gcc-ranlib-posix
export RC=$HOST-windres WINDRES=$HOST-windres STRIP=$HOST-strip
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:/usr/$HOST/lib/pkgconfig
export PKG_CONFIG_PATH=
export PKG_CONFIG_SYSROOT_DIR=
export CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WIN_PREFIX=$PREFIX
TC=$HERE/toolchain-mingw64.cmake
J=$(nproc)
mkdir -p $B $W/logs $PREFIX/lib $PREFIX/include
sed "s#@PREFIX@#$PREFIX#g" "$HERE/meson-cross-mingw64.txt" > $B/meson-cross.txt
CM=(cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=$TC -DCMAKE_PROJECT_INCLUDE=$HERE/static-libs.cmake -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$PREFIX -DBUILD_SHARED_LIBS=OFF)

srcdir() { ls -d $SRC/$1-*/ | head -1; }

dep_pcre2() {
  rm -rf $B/pcre2 && mkdir -p $B/pcre2 && cd $B/pcre2
  "${CM[@]}" $(srcdir pcre2) -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=ON \
    -DPCRE2_BUILD_TESTS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_STATIC_PIC=ON
  ninja -j$J install
}
dep_utf8proc() {
  rm -rf $B/utf8proc && mkdir -p $B/utf8proc && cd $B/utf8proc
  "${CM[@]}" $(srcdir utf8proc) -DUTF8PROC_INSTALL=ON
  ninja -j$J install
}
dep_yaml-cpp() {
  rm -rf $B/yaml-cpp && mkdir -p $B/yaml-cpp && cd $B/yaml-cpp
  "${CM[@]}" $(srcdir yaml-cpp) -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_BUILD_SHARED_LIBS=OFF
  ninja -j$J install
}
dep_libxml2() {
  rm -rf $B/libxml2 && mkdir -p $B/libxml2 && cd $B/libxml2
  "${CM[@]}" $(srcdir libxml2) -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_PYTHON=OFF \
    -DLIBXML2_WITH_ZLIB=ON -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_THREADS=ON
  ninja -j$J install
}
dep_libzip() {
  rm -rf $B/libzip && mkdir -p $B/libzip && cd $B/libzip
  "${CM[@]}" $(srcdir libzip) -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  ninja -j$J install
}
dep_openssl() {
  rm -rf $B/openssl && cp -a $(srcdir openssl) $B/openssl && cd $B/openssl
  unset CC CXX AR RANLIB RC WINDRES
  ./Configure mingw64 --cross-compile-prefix=$HOST- --prefix=$PREFIX --libdir=lib no-shared no-tests \
    CC=gcc-posix CXX=g++-posix AR=gcc-ar-posix RANLIB=gcc-ranlib-posix
  make -j$J build_libs
  make install_dev
}
dep_curl() {   # OpenSSL for TLS, as on Linux: the feed's own CA is added through the SSL context,
                # and CURLSSLOPT_NATIVE_CA adds the Windows store beside the shipped bundle
  rm -rf $B/curl && mkdir -p $B/curl && cd $B/curl
  "${CM[@]}" $(srcdir curl) -DCURL_USE_SCHANNEL=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR=$PREFIX -DOPENSSL_USE_STATIC_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_ZSTD=OFF -DCURL_BROTLI=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_STATICLIB=ON -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF
  ninja -j$J install
}

dep_libintl-stub() {  # glib needs libintl; a stub that never translates (stubs/libintl.c)
  mkdir -p $B/libintl && cd $B/libintl
  $CC -O2 -c $HERE/stubs/libintl.c -o libintl.o && $AR rcs $PREFIX/lib/libintl.a libintl.o
  cp $HERE/stubs/libintl.h $PREFIX/include/
}
dep_libffi() {
  rm -rf $B/libffi && mkdir -p $B/libffi && cd $B/libffi
  $(srcdir libffi)/configure --host=$HOST --prefix=$PREFIX --disable-shared --enable-static --disable-docs
  make -j$J && make install
}
dep_expat() {  # DTD off: Debian's patch tests "XML_DTD == 1", which the CMake config header defines empty
  rm -rf $B/expat && mkdir -p $B/expat && cd $B/expat
  "${CM[@]}" $(srcdir expat)/expat -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=OFF -DEXPAT_DTD=OFF -DEXPAT_GE=OFF
  ninja -j$J install
}
dep_libpng() {
  rm -rf $B/libpng && mkdir -p $B/libpng && cd $B/libpng
  "${CM[@]}" $(srcdir libpng1.6) -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY=/usr/$HOST/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$HOST/include
  ninja -j$J install
}
dep_libjpeg-turbo() {  # without NASM: the C code paths only
  rm -rf $B/libjpeg-turbo && mkdir -p $B/libjpeg-turbo && cd $B/libjpeg-turbo
  "${CM[@]}" $(srcdir libjpeg-turbo) -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
  ninja -j$J install
}
dep_libwebp() {
  rm -rf $B/libwebp && mkdir -p $B/libwebp && cd $B/libwebp
  "${CM[@]}" $(srcdir libwebp) -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
  ninja -j$J install
}
dep_glib() {
  rm -rf $B/glib && mkdir -p $B/glib && cd $B/glib
  meson setup . $(srcdir glib2.0) --cross-file $B/meson-cross.txt --prefix=$PREFIX --libdir=lib --buildtype=release \
    -Ddefault_library=static -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dlibmount=disabled -Dselinux=disabled \
    -Dxattr=false -Dman=false -Dgtk_doc=false -Ddtrace=false -Dsystemtap=false -Dsysprof=disabled -Dglib_debug=disabled \
    --wrap-mode=nodownload
  ninja -j$J && ninja install
}
dep_vips() {   # the loaders the codec needs: PNG, JPEG, WebP (and GIF, built in)
  rm -rf $B/vips && mkdir -p $B/vips && cd $B/vips
  meson setup . $(srcdir vips) --cross-file $B/meson-cross.txt --prefix=$PREFIX --libdir=lib --buildtype=release \
    -Ddefault_library=static -Ddeprecated=false -Dexamples=false -Dcplusplus=false -Dvapi=false -Dgsf=disabled -Ddoxygen=false -Dgtk_doc=false -Dmodules=disabled \
    -Dintrospection=false -Dcfitsio=disabled -Dcgif=disabled -Dexif=disabled -Dfftw=disabled -Dfontconfig=disabled \
    -Dheif=disabled -Dimagequant=disabled -Djpeg=enabled -Djpeg-xl=disabled -Dlcms=disabled -Dmagick=disabled -Dmatio=disabled \
    -Dnifti=disabled -Dopenexr=disabled -Dopenjpeg=disabled -Dopenslide=disabled -Dorc=disabled -Dpangocairo=disabled \
    -Dpdfium=disabled -Dpng=enabled -Dpoppler=disabled -Dquantizr=disabled -Drsvg=disabled -Dspng=disabled -Dtiff=disabled \
    -Dwebp=enabled -Dzlib=enabled -Dnsgif=true -Dppm=false -Danalyze=false -Dradiance=false
  ninja -j$J && ninja install
}
dep_googletest() {
  rm -rf $B/googletest && mkdir -p $B/googletest && cd $B/googletest
  "${CM[@]}" $(srcdir googletest) -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON
  ninja -j$J install
}

# A dependency built by this same script text is not built again.
STAMP=$(cat "$0" "$HERE"/*.cmake "$HERE"/meson-cross-mingw64.txt "$HERE"/stubs/* | sha256sum | cut -c1-16)
mkdir -p $W/stamps
failed=0
for d in "$@"; do
  if [ "$(cat $W/stamps/$d 2>/dev/null)" = "$STAMP" ]; then continue; fi
  start=$(date +%s.%N)
  if ( dep_$d ) > $W/logs/$d.log 2>&1; then st=ok; echo "$STAMP" > $W/stamps/$d; else st=FAILED; failed=1; fi
  t=$(echo "$(date +%s.%N) - $start" | bc)
  printf '%-14s %-7s %6.1f s\n' "$d" "$st" "$t" | tee -a $W/logs/times.txt
  if [ $st = FAILED ]; then tail -n 30 $W/logs/$d.log; break; fi
done
exit $failed
