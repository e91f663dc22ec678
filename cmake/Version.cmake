# `quorvane --version` reports the project's version, set once in project().
target_compile_definitions(quorvane PRIVATE QUORVANE_VERSION="${PROJECT_VERSION}")
