# `quorvane --version` reports the project's version, set once in project().
target_compile_definitions(qv_cli PRIVATE QUORVANE_VERSION="${PROJECT_VERSION}")
