/* Preloaded into a plug-in by the wire host (Options::libgimp_calls): notes
 * the plug-in's own calls of the libgimp functions that move a layer's
 * pixels (drawable get, pixel region set_rect, flush, detach), one line each
 * with the drawable's ID, into the file named by WIRE_LIBGIMP_CALLS, and
 * passes every call on to the real libgimp unchanged.
 *
 * With libgimp 2.10's default (no tile cache in the plug-in) set_rect sends
 * each tile back at once, so a flush or a detach leaves no trace on the
 * pipe; these lines show them. A flush that libgimp makes inside a detach is
 * not the plug-in's and is not noted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgimp/gimp.h>
#include <stdio.h>
#include <stdlib.h>

static int in_detach;

static void note(const char *what, gint32 id) {
  static FILE *log;
  if (!log) {
    const char *path = getenv("WIRE_LIBGIMP_CALLS");
    if (!path || !(log = fopen(path, "a"))) return;
  }
  fprintf(log, "%s %d\n", what, (int)id);
  fflush(log);
}

static void *real(const char *name) {
  void *f = dlsym(RTLD_NEXT, name);
  if (!f) abort();
  return f;
}

GimpDrawable *gimp_drawable_get(gint32 drawable_ID) {
  static GimpDrawable *(*f)(gint32);
  if (!f) f = (GimpDrawable * (*)(gint32)) real("gimp_drawable_get");
  note("get", drawable_ID);
  return f(drawable_ID);
}

void gimp_pixel_rgn_set_rect(GimpPixelRgn *pr, const guchar *buf, gint x, gint y, gint width, gint height) {
  static void (*f)(GimpPixelRgn *, const guchar *, gint, gint, gint, gint);
  if (!f) f = (void (*)(GimpPixelRgn *, const guchar *, gint, gint, gint, gint))real("gimp_pixel_rgn_set_rect");
  note("set_rect", pr && pr->drawable ? pr->drawable->drawable_id : -1);
  f(pr, buf, x, y, width, height);
}

void gimp_drawable_flush(GimpDrawable *drawable) {
  static void (*f)(GimpDrawable *);
  if (!f) f = (void (*)(GimpDrawable *))real("gimp_drawable_flush");
  if (!in_detach) note("flush", drawable ? drawable->drawable_id : -1);
  f(drawable);
}

void gimp_drawable_detach(GimpDrawable *drawable) {
  static void (*f)(GimpDrawable *);
  if (!f) f = (void (*)(GimpDrawable *))real("gimp_drawable_detach");
  note("detach", drawable ? drawable->drawable_id : -1);
  in_detach++;
  f(drawable);
  in_detach--;
}
