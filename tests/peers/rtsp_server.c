/* Test peer: an RTSP server on gst-rtsp-server that serves MP4 files holding H.264 under mount
 * points, optionally behind Basic authentication.
 *
 *   rtsp_server ADDRESS PORT USER PASSWORD /mount=FILE.mp4 ...
 *
 * PORT 0 takes a free port; USER "-" serves without authentication. Prints "port N" on stdout once
 * it listens and runs until killed. Every client gets a pipeline of its own, paced in real time. */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc < 6) {
        fprintf(stderr, "usage: %s ADDRESS PORT USER PASSWORD /mount=FILE.mp4 ...\n", argv[0]);
        return 2;
    }
    const char* address = argv[1];
    const char* port = argv[2];
    const char* user = argv[3];
    const char* password = argv[4];

    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, address);
    gst_rtsp_server_set_service(server, port);

    const gboolean authenticate = strcmp(user, "-") != 0;
    if (authenticate) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", NULL);
        gchar* basic = gst_rtsp_auth_make_basic(user, password);
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
    }

    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    for (int i = 5; i < argc; ++i) {
        const char* eq = strchr(argv[i], '=');
        if (eq == NULL || argv[i][0] != '/') {
            fprintf(stderr, "bad mount %s\n", argv[i]);
            return 2;
        }
        gchar* mount = g_strndup(argv[i], (gsize)(eq - argv[i]));
        gchar* launch = g_strdup_printf(
            "( filesrc location=\"%s\" ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )",
            eq + 1);
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory, launch);
        gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
        if (authenticate) {
            gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                            TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, NULL);
        }
        gst_rtsp_mount_points_add_factory(mounts, mount, factory);
        g_free(mount);
        g_free(launch);
    }
    g_object_unref(mounts);

    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "cannot listen on %s:%s\n", address, port);
        return 1;
    }
    printf("port %d\n", gst_rtsp_server_get_bound_port(server));
    fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}
